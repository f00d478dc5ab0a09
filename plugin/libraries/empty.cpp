// SPDX-License-Identifier: MIT
// The library's code comes from the core; this file only gives CMake a source.
