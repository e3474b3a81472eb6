/*
 * Binds a button object that has no window yet to an existing push button: Attach creates its own
 * window from the old button's properties, then destroys the old one. Captions come from one
 * string source that all buttons share through a pointer, which is not owned here. SetLegend
 * therefore needs both a successful Attach and a source.
 */
#include "btnkit/zell_user_button.h"

#include <wx/toplevel.h>

namespace btnkit {

namespace {
const StringSource* g_strings = nullptr;
}  // namespace

ZellUserButton::ZellUserButton(unsigned int kind) : kind_(kind) {}

ZellUserButton::~ZellUserButton() = default;

void ZellUserButton::SetStringSource(const StringSource* source) {
    g_strings = source;
}

const StringSource* ZellUserButton::GetStringSource() {
    return g_strings;
}

// The native handle appears only with Create, so it serves as the flag for being bound.
bool ZellUserButton::IsAttached() const {
    return GetHandle() != nullptr;
}

bool ZellUserButton::Attach(wxWindow* parent, wxWindowID id) {
    if (IsAttached()) return true;
    if (parent == nullptr) return false;
    auto* existing = dynamic_cast<wxButton*>(parent->FindWindow(id));
    // FindWindow also searches nested children, but the copied position only holds under the same
    // direct parent.
    if (existing == nullptr || existing == this || existing->GetParent() != parent) return false;

    // Only the style bits that a button carries over; the window's own state bits
    // (shown, enabled) are copied through the calls below.
    const long style = existing->GetWindowStyleFlag();
    if (!Create(parent, id, existing->GetLabel(), existing->GetPosition(), existing->GetSize(),
                style, existing->GetValidator() ? *existing->GetValidator() : wxDefaultValidator,
                existing->GetName())) {
        return false;
    }
    SetFont(existing->GetFont());
    Enable(existing->IsThisEnabled());
    Show(existing->IsShown());
    // Create puts the new window last among its siblings, so it is moved while the old one still
    // marks the place.
    MoveAfterInTabOrder(existing);

    auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(parent));
    // Read before Destroy; the dialog's pointers to the old button are cleared first, so that none
    // is left dangling.
    const bool wasDefault = top != nullptr && top->GetDefaultItem() == existing;
    if (top != nullptr && top->GetTmpDefaultItem() == existing) top->SetTmpDefaultItem(nullptr);
    if (wasDefault) top->SetDefaultItem(nullptr);
    existing->Destroy();
    if (wasDefault) SetDefault();
    return true;
}

int ZellUserButton::SetLegend(unsigned int id) {
    if (!IsAttached() || g_strings == nullptr) return 0;
    const std::optional<std::string> text = g_strings->LoadString(id);
    if (!text) return 0;
    SetLabel(wxString::FromUTF8(text->data(), text->size()));
    return 1;
}

}  // namespace btnkit
