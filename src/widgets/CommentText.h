#pragma once

#include <QString>

class QPlainTextEdit;

// Comments are stored with CR LF line breaks, the convention of the files that other copies
// of this program share; the edits work with LF.

// The edit's text with CR LF line breaks and every other character as typed.
QString commentTextOf(const QPlainTextEdit *edit);

// Sets a stored comment (CR LF or LF breaks) into the edit, unless it already holds it, so
// that no change is raised for the same text.
void setCommentTextOf(QPlainTextEdit *edit, const QString &storedText);
