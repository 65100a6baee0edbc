// Exported text to the clipboard, or, past the clipboard's limit, into a file
// the user chooses.
#pragma once

#include <string>

class QWidget;

namespace quarn {

enum class ClipboardOutcome {
    Copied,   // the clipboard holds the text
    Saved,    // too big: written to the chosen file
    Declined, // too big: the user wanted no file (or cancelled the file dialog)
    Failed,   // too big: the chosen file could not be written (reported)
};

// Text shorter than kClipboardLimit replaces the clipboard's content. Longer
// text brings the question whether to export into a file; on Yes a save
// dialog proposes "MBExport.TXT" in the program's directory.
ClipboardOutcome CopyTextToClipboard(QWidget* parent, const std::string& text);

// "Copy Selection" with nothing selected.
void EmptyClipboard();

// The question asked for text too big for the clipboard.
extern const char* const kClipboardTooBigQuestion;

} // namespace quarn
