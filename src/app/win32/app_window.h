#pragma once
#include <windows.h>

#include "app/app_state.h"
#include "ui/resource_ids.h"

// The windows of the self-extractor share App's MainWindow, AppIcon,
// AppBitmap and the two viewers with its main routine.
