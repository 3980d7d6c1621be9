#pragma once
// Qt's own lines that say nothing to an operator: kept out of standard error, which a service
// manager makes the journal, so that what is left there is Velmora's and Qt's real warnings.

namespace ui {

// Installs a message handler that drops those lines and hands every other message to the
// handler that was in place before. Call once, before QApplication exists.
void InstallQtNoiseFilter();

}  // namespace ui
