/*
 * Defines the process's single AppState and password, and frees script texts.
 */
#include "app/app_state.h"

#include <cstdlib>

AppState App;
char GlobalPassword[128];

void FreeScriptTexts() {
  free(App.ScriptText);
  App.ScriptText = nullptr;
  free(App.LicenseText);
  App.LicenseText = nullptr;
}
