/*
 * Keeps marked symbols visible outside a library built with hidden visibility.
 */
#pragma once
#define KELVO3_API __attribute__((visibility("default")))
