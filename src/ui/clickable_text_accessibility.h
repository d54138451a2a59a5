#pragma once

namespace qy {

// Makes clickable text fields accessible with their links as children (role
// link, the link's text as name, a press action), so screen readers and
// UI-automation clients can read and follow them. Installed once, by the
// first field made.
void installClickableTextAccessibility();

} // namespace qy
