// The public header <pngfilter/host/renderer.h>, under its name inside the host library.
#pragma once

#include <pngfilter/host/renderer.h>

#include "module/output_collector.h"
