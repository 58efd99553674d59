// The browser engine behind WebView (Qt WebEngine). The application installs it at
// start; it lives in its own library so that only what shows web pages loads it.
#pragma once

namespace ui {

// Makes every web view made from now on use the browser engine.
void installWebEngine();

} // namespace ui
