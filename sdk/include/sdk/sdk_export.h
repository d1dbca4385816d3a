// Symbol visibility of libvesksdk.so: the library builds with hidden visibility, VESKSDK_API exports.
#pragma once

#define VESKSDK_API __attribute__((visibility("default")))
