// The public header <pngfilter/host/result_messages.h>, under its name inside the host library.
#pragma once

#include <pngfilter/host/result_messages.h>
