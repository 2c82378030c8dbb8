// Opening the display, shared by the window and the dialog of a launch that cannot open its window.
#pragma once

#include "host/config.h"

namespace heye::host {

// Connects GTK to the display and names this program's windows after the application id (their
// WM_CLASS, which the desktop matches to the menu entry). False when there is no display to connect to.
bool openDisplay(const HostConfig& config);

}  // namespace heye::host
