/*
 * Chooses how a hint names and orders the images of a process. process_image_name tries the file
 * name, then the DT_SONAME, keeping the first that no other image in the list answers to, and
 * falls back to the start address in hex. process_image_of_system classifies an image by the
 * directory prefix of its path, and process_images_to_list uses that to place the app's images
 * ahead of the system's, up to a line limit.
 */
#include "process_image_list.h"

#include <cstdio>
#include <cstring>

namespace {

std::string hex(uint64_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(v));
    return text;
}

bool under(const std::string& path, const char* dir)
{
    const size_t n = std::strlen(dir);
    // The character right after the prefix must be '/', so "/system" matches "/system/lib64/x.so"
    // but not "/systemx/a.so" or "/system" alone.
    return path.compare(0, n, dir) == 0 && path.size() > n && path[n] == '/';
}

}  // namespace

std::string process_image_name(const process_image& image, const std::vector<process_image>& images)
{
    for (const std::string* name : {&image.file_name, &image.soname}) {
        if (name->empty())
            continue;
        // Counts every image, this one included, whose file name or soname equals the candidate.
        // If a soname equals another image's file name, both counts reach 2 and neither image is
        // named by it.
        size_t named = 0;
        for (const process_image& other : images)
            named += other.file_name == *name || other.soname == *name;
        if (named == 1)
            return *name;
    }
    return hex(image.start);
}

bool process_image_of_system(const process_image& image)
{
    if (image.path.empty())
        return false;
    if (image.path == "[vdso]")
        return true;
    for (const char* dir : {"/system", "/apex", "/vendor", "/product", "/system_ext"})
        if (under(image.path, dir))
            return true;
    return false;
}

std::vector<const process_image*> process_images_to_list(const std::vector<process_image>& images, size_t limit)
{
    // The user looks for the app's own libraries among the hundreds of the
    // system's that every app process maps.
    std::vector<const process_image*> shown;
    // The first pass takes the app's images and the second the system's, each in maps order. Once
    // limit entries are taken, the rest of both passes adds nothing.
    for (bool system : {false, true})
        for (const process_image& image : images)
            if (process_image_of_system(image) == system && shown.size() < limit)
                shown.push_back(&image);
    return shown;
}
