#pragma once
#include <cstdint>
#include <string>

// One ad of the service's feed, as the banner shows and reports it.
struct AdEntry {
    int32_t id = 0;
    std::string image_url;
    std::string link_url;
    std::string description;
};
