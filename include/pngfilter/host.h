// The host library in one include: load the module (module.h), decode a file,
// memory, a descriptor or the caller's callback with a callback per row
// (decode.h), a whole image in a chosen pixel format in one call (image.h),
// the inflate service of request 19 (inflate_service.h), rendering the
// delivered rows (renderer.h) and plain messages for every result
// (result_messages.h), the library's version (version.h).
//
// These C++ headers use std::string, std::function, std::vector and
// std::map: a program that includes them must be built with the same
// compiler and standard library as the host library, and their binary
// interface may change from release to release. The stable interface, for
// C and every other language, is <pngfilter/pngfilter.h>.
#pragma once

#include <pngfilter/host/config.h>
#include <pngfilter/host/decode.h>
#include <pngfilter/host/delivery.h>
#include <pngfilter/host/host_error.h>
#include <pngfilter/host/image.h>
#include <pngfilter/host/inflate_options.h>
#include <pngfilter/host/inflate_service.h>
#include <pngfilter/host/module.h>
#include <pngfilter/host/renderer.h>
#include <pngfilter/host/result_messages.h>
#include <pngfilter/host/version.h>
