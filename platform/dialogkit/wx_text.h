// Text between the programs' byte strings and the toolkit's wxString, by the one
// rule of ansi_text.h: UTF-8 as it is, anything else as Windows-1252.
#pragma once

#include <wx/string.h>
#include <wx/validate.h>

#include <string>
#include <string_view>

namespace dialogkit {

// Bytes (a setting, a text of the program) for a control.
wxString ToWx(std::string_view bytes);

// A control's text as UTF-8, the encoding the programs write.
std::string FromWx(const wxString& text);

// Exchanges the text of an edit field or a static label with a byte-string member,
// by ToWx and FromWx. Neither direction checks or limits the text.
class TextExchangeValidator : public wxValidator {
public:
    explicit TextExchangeValidator(std::string* member) : m_member(member) {}
    TextExchangeValidator(const TextExchangeValidator& other) = default;

    wxObject* Clone() const override { return new TextExchangeValidator(*this); }
    bool Validate(wxWindow*) override { return true; }
    bool TransferToWindow() override;
    bool TransferFromWindow() override;

private:
    std::string* m_member;
};

}  // namespace dialogkit
