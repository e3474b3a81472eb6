/*
 * Converts between byte strings and wxString, and copies a string member to or from a text field
 * or static label. The validator finds the kind of control by dynamic_cast; a null member or
 * another kind of window makes the transfer return false. It holds only a pointer, so the string
 * must outlive the transfers.
 */
#include "text_exchange.h"

#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace pagelaunch {

wxString ToWx(const std::string& text) {
    wxString converted = wxString::FromUTF8(text.data(), text.size());
    // FromUTF8 gives an empty result for invalid bytes, so empty output from non-empty input means
    // the decoding failed.
    if (converted.empty() && !text.empty())
        converted = wxString(text.data(), wxConvISO8859_1, text.size());
    return converted;
}

std::string FromWx(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

bool TextExchangeValidator::TransferToWindow() {
    if (member_ == nullptr) return false;
    if (auto* edit = dynamic_cast<wxTextCtrl*>(GetWindow())) {
        // ChangeValue, unlike SetValue, sends no text event, so filling the field does not look
        // like typing.
        edit->ChangeValue(ToWx(*member_));
        return true;
    }
    if (auto* label = dynamic_cast<wxStaticText*>(GetWindow())) {
        // Labels show "&" as it stands: these texts carry no access keys.
        label->SetLabelText(ToWx(*member_));
        return true;
    }
    return false;
}

bool TextExchangeValidator::TransferFromWindow() {
    if (member_ == nullptr) return false;
    if (auto* edit = dynamic_cast<wxTextCtrl*>(GetWindow())) {
        *member_ = FromWx(edit->GetValue());
        return true;
    }
    if (auto* label = dynamic_cast<wxStaticText*>(GetWindow())) {
        *member_ = FromWx(label->GetLabelText());
        return true;
    }
    return false;
}

}  // namespace pagelaunch
