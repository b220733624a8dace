// Channel types carried in the first field of every message header.
#pragma once

#include <cstdint>

enum ChannelType : std::int32_t {
    CHANNEL_QUERY = 30, // the dispatcher's default header; sent only by the mode query
    CHANNEL_DATA = 31,  // every application message
};
