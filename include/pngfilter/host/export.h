// Marks what the shared host library exports: it is built with hidden
// visibility, so everything not marked stays inside it.
#pragma once

#define PNGFILTER_HOST_API __attribute__((visibility("default")))
