#pragma once

#include <array>
#include <optional>
#include <vector>

namespace qy {

// The five kinds of media that Final Cut Pro generates and that can be cleaned,
// always in this order.
enum class GeneratedMediaKind { HQ = 0, Proxy, Render, Shared, Flow };

inline constexpr std::array<GeneratedMediaKind, 5> kGeneratedMediaKinds = {
    GeneratedMediaKind::HQ, GeneratedMediaKind::Proxy, GeneratedMediaKind::Render, GeneratedMediaKind::Shared,
    GeneratedMediaKind::Flow};

// One value per kind, indexed by the kind.
template <typename T>
class PerKind {
public:
    T& operator[](GeneratedMediaKind kind) { return m_values[static_cast<int>(kind)]; }
    const T& operator[](GeneratedMediaKind kind) const { return m_values[static_cast<int>(kind)]; }
    bool operator==(const PerKind&) const = default;

private:
    std::array<T, 5> m_values {};
};

// A cleaning choice as a check box shows it: unset (never chosen yet), 0 not
// chosen, 1 chosen, -1 chosen for some children only. Any non-zero value counts
// as chosen.
using CleaningChoice = std::optional<int>;

inline bool isChosen(const CleaningChoice& choice) { return choice.has_value() && *choice != 0; }

// What a child contributes to its parent's choice for one kind.
struct ChildChoice {
    bool canDelete = false;
    CleaningChoice choice;
};

// Folds the children's choices for one kind: only children that can delete the
// kind count; 0 when none of them chose it (or there are none), 1 when all did,
// -1 when some did.
int foldChildChoices(const std::vector<ChildChoice>& children);

} // namespace qy
