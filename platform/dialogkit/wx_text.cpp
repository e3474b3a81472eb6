/*
 * Converts text between byte strings and wxString, and uses both conversions to move a control's
 * text to and from the string a validator points to.
 */
#include "dialogkit/wx_text.h"

#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogkit/ansi_text.h"

namespace dialogkit {

wxString ToWx(std::string_view bytes) {
    // FromUTF8 gives an empty string for malformed input, so other bytes must be turned into UTF-8
    // first.
    const std::string utf8 = AnsiToUtf8(bytes);
    return wxString::FromUTF8(utf8.data(), utf8.size());
}

std::string FromWx(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    // The explicit length keeps embedded null characters.
    return std::string(utf8.data(), utf8.length());
}

bool TextExchangeValidator::TransferToWindow() {
    if (m_member == nullptr) return false;
    if (auto* edit = dynamic_cast<wxTextCtrl*>(GetWindow())) {
        // ChangeValue, unlike SetValue, sends no text-changed event.
        edit->ChangeValue(ToWx(*m_member));
        return true;
    }
    if (auto* label = dynamic_cast<wxStaticText*>(GetWindow())) {
        // Labels show "&" as it stands: these texts carry no access keys.
        label->SetLabelText(ToWx(*m_member));
        return true;
    }
    return false;
}

bool TextExchangeValidator::TransferFromWindow() {
    // A false result here makes CTemplateDlg::OnOK return without ending the dialog.
    if (m_member == nullptr) return false;
    if (auto* edit = dynamic_cast<wxTextCtrl*>(GetWindow())) {
        *m_member = FromWx(edit->GetValue());
        return true;
    }
    if (auto* label = dynamic_cast<wxStaticText*>(GetWindow())) {
        *m_member = FromWx(label->GetLabelText());
        return true;
    }
    return false;
}

}  // namespace dialogkit
