// The public header <pngfilter/host/module.h>, under its name inside the host library.
#pragma once

#include <pngfilter/host/module.h>
