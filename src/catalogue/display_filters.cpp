/*
 * Finds the flag behind each filter button and keeps a whole group from ending up switched off.
 * Both group rules work through flag() and the two lists, so a button has to appear in both places
 * to take part.
 */
#include "catalogue/display_filters.h"

#include <initializer_list>

namespace qy {

namespace {

using Button = DisplayFilters::Button;

constexpr std::initializer_list<Button> kStatusGroup = { Button::Online, Button::Offline, Button::Missing };
constexpr std::initializer_list<Button> kTypeGroup
    = { Button::Open, Button::Problem, Button::Libraries, Button::Caches, Button::MediaFolders, Button::ExternalMedia };

std::initializer_list<Button> groupOf(Button button)
{
    return DisplayFilters::isStatusButton(button) ? kStatusGroup : kTypeGroup;
}

} // namespace

bool& DisplayFilters::flag(Button button)
{
    switch (button) {
    case Button::Online: return online;
    case Button::Offline: return offline;
    case Button::Missing: return missing;
    case Button::Open: return open;
    case Button::Problem: return problem;
    case Button::Libraries: return libraries;
    case Button::Caches: return caches;
    case Button::MediaFolders: return mediaFolders;
    case Button::ExternalMedia: break;
    }
    return externalMedia;
}

bool DisplayFilters::flag(Button button) const
{
    return const_cast<DisplayFilters*>(this)->flag(button);
}

void DisplayFilters::ensureNoGroupEmpty()
{
    for (const auto& group : { kStatusGroup, kTypeGroup }) {
        bool any = false;
        for (Button b : group)
            any = any || flag(b);
        if (!any) {
            for (Button b : group)
                flag(b) = true;
        }
    }
}

// With all on, isolating Online arrives here with Online already off and the others on: any is
// true, so the group goes off and Online back on. Repeating the click arrives with the group all
// off: any is false, so all go on.
void DisplayFilters::clicked(Button button, bool isolate)
{
    if (!isolate)
        return;
    bool any = false;
    for (Button b : groupOf(button))
        any = any || flag(b);
    for (Button b : groupOf(button))
        flag(b) = !any;
    flag(button) = true;
}

} // namespace qy
