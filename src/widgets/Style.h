#pragma once

class QApplication;
class QFont;

// The dark look of both windows: the Fusion style with a dark palette.
void applyObsidianStyle(QApplication &app);

// Tahoma 8 pt: the system's, else a free font with its metrics (Debian's fonts-wine), else
// the system's sans font at 8 pt.
QFont windowFont();
// The system's fixed-width font at 8 pt, for address and system fields.
QFont fixedFont();
