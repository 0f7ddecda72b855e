// The public header <pngfilter/host/host_error.h>, under its name inside the host library.
#pragma once

#include <pngfilter/host/host_error.h>
