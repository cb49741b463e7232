#pragma once

/// @file
/// @brief KELVO_API marks the public API of libkelvosdk.so; everything else
/// in the library is built with hidden visibility.
#define KELVO_API __attribute__((visibility("default")))
