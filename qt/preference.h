// Whether this process wants the plugin to read PNG files in place of Qt's
// own handler: PNGFILTER_QT_PREFER=1 in the environment. Without it the
// plugin answers only to the format key "pngfilter", so installing it
// changes nothing for programs that do not ask for it.
#pragma once

namespace pngfilter_qt {

bool TakesOverPng();

}  // namespace pngfilter_qt
