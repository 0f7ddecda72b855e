// The public header <pngfilter/host/inflate_options.h>, under its name inside the host library.
#pragma once

#include <pngfilter/host/inflate_options.h>
