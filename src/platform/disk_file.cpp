#include "platform/disk_file.h"
void CloseAllFiles() {}
