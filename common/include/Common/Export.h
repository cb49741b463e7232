/*
 * Keeps marked classes visible outside a library built with hidden symbols.
 */
#pragma once

#define COMMON_API __attribute__((visibility("default")))
