#include "app/app_state.h"

#include <cstdlib>

char* CommentText = nullptr;
int CommentLength = 0;
char* CommentShown = nullptr;
char* ScriptText = nullptr;
char* LicenseText = nullptr;
char DefaultDestination[1024];
bool TempModeOn = false;
bool TempQuestionDeclined = false;
bool SavePathOn = false;
bool ReplaceAll = false;
bool SkipAll = false;
char GlobalPassword[128];

void FreeScriptTexts() {
  free(ScriptText);
  ScriptText = nullptr;
  free(LicenseText);
  LicenseText = nullptr;
}
