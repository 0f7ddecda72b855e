// The host library in one include: load the module (module.h), decode a file
// with a callback per row (decode.h), the inflate service of request 19
// (inflate_service.h), rendering the delivered rows (renderer.h) and plain
// messages for every result (result_messages.h), the library's version
// (version.h).
#pragma once

#include <pngfilter/host/config.h>
#include <pngfilter/host/decode.h>
#include <pngfilter/host/delivery.h>
#include <pngfilter/host/host_error.h>
#include <pngfilter/host/inflate_options.h>
#include <pngfilter/host/inflate_service.h>
#include <pngfilter/host/module.h>
#include <pngfilter/host/renderer.h>
#include <pngfilter/host/result_messages.h>
#include <pngfilter/host/version.h>
