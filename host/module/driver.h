// The public header <pngfilter/host/decode.h>, under its name inside the host library.
#pragma once

#include <pngfilter/host/decode.h>

#include "inflate/inflate_stream.h"
#include "module/module_loader.h"
#include "module/output_collector.h"
