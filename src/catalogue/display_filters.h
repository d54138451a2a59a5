#pragma once

namespace qy {

// The nine toolbar filters of the library outline: the status group (online,
// offline, missing) and the type group (open, problem, other libraries,
// caches, media folders, external media).
struct DisplayFilters {
    enum class Button { Online, Offline, Missing, Open, Problem, Libraries, Caches, MediaFolders, ExternalMedia };
    static constexpr int ButtonCount = 9;

    bool online = true;
    bool offline = true;
    bool missing = true;
    bool open = true;
    bool problem = true;
    bool libraries = true;
    bool caches = true;
    bool mediaFolders = true;
    bool externalMedia = true;

    bool& flag(Button button);
    bool flag(Button button) const;
    static bool isStatusButton(Button button) { return button <= Button::Missing; }

    // Neither group starts empty: an all-off group is turned all on.
    void ensureNoGroupEmpty();
    // A click on a button whose flag the button has already toggled. With
    // isolate (Alt held), only the clicked button of its group stays on;
    // when that leaves the group empty, the whole group goes on instead.
    void clicked(Button button, bool isolate);

    bool operator==(const DisplayFilters&) const = default;
};

} // namespace qy
