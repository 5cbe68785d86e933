#pragma once

namespace quarvel::ui {

// True when the program runs without a display: neither DISPLAY nor
// WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM asks for the offscreen (or
// minimal) platform. The program then shows no window: message boxes go to
// standard error and are answered with their default button.
bool IsHeadless();

}  // namespace quarvel::ui
