#pragma once

#include "MainForm.h"

class QApplication;

// The start sequence: the main window (whose creation checks the database), one add dialog
// that is never shown, the dark style, then the event loop. Returns the exit status, 0.
int runRackmere(QApplication &app, MainFormContext context);
