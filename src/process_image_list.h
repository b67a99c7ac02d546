// The names and order of the images a bare maps path's hint lists: each
// by the NAME that names it alone, the app's own before the system's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "image_search.h"

// The NAME by which path names image among images: its file name or its
// DT_SONAME when that names it alone, else its start address as 0x<hex>.
std::string process_image_name(const process_image& image, const std::vector<process_image>& images);

// An image of the system rather than of the app: one mapped from /system,
// /apex, /vendor, /product or /system_ext, or the kernel's [vdso].
bool process_image_of_system(const process_image& image);

// The images a list of at most limit lines shows, in its order: the app's
// own first, then the system's, each in the order of the maps file.
std::vector<const process_image*> process_images_to_list(const std::vector<process_image>& images, size_t limit);
