// The browser engine as a module loaded with the first web page. The engine, and the
// drawing libraries it pulls in, then cost a run that shows no page nothing: neither
// start-up time nor resident memory.
#pragma once

#include <QString>

namespace ui {

// Every web view made from now on takes its engine from the module `fileName` (a name
// without a folder is looked for beside the program), loaded when the first view is
// made. A module that cannot be loaded is said once in the log; each page then fails
// with WebView::kEngineFailed, shown in the page's place, and the application goes on.
void installWebEngineModule(const QString& fileName);

} // namespace ui
