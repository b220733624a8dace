// The blank characters of the texts the viewer reads: tag texts, cache index lines and feature
// query answers.
#pragma once

namespace textchars {

// Space, tab, line feed, carriage return, form feed and vertical tab: what isspace accepts in
// the C locale, without depending on the user's locale.
inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace textchars
