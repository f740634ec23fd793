#pragma once
// What the clip-tool tests share: one offscreen application with the Qt platform services, waiting
// on the event loop, small executables standing in for ffmpeg, and screenshots.
#include <functional>
#include <string>

class QWidget;

namespace cliptest {

// Creates the application on first use (the notification centre's main thread is this one).
void ensureApplication();
// Runs the event loop until pred() holds; false when timeoutMs passed first.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 30000);
// Writes an executable /bin/sh script (the program itself, started without any shell string).
std::string writeScript(const std::string& path, const std::string& body);
// The real ffmpeg on PATH, or "" when the machine has none.
std::string realFFmpeg();
// Writes an MPEG-4 movie of ffmpeg's test picture, width × height at 25 frames a second.
bool makeTestMovie(const std::string& path, int width, int height, double seconds);
// Saves widget->grab() as build/screenshots/<name>.png; returns the path.
std::string saveScreenshot(QWidget* widget, const std::string& name);

} // namespace cliptest
