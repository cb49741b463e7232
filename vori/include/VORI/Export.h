/*
 * Marks what a library built with hidden default visibility still exports.
 */
#pragma once

#define VORI_API __attribute__((visibility("default")))
