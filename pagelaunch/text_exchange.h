// Moving texts between the dialog's byte-string members and its controls.
#pragma once

#include <wx/string.h>
#include <wx/validate.h>

#include <string>

namespace pagelaunch {

// Settings are byte strings; the program writes them as UTF-8. Bytes that are not
// UTF-8 (a value written by another tool in a single-byte code page) are shown as
// Latin-1 rather than dropped.
wxString ToWx(const std::string& text);
std::string FromWx(const wxString& text);

// Exchanges the text of an edit field or a static label with a string member.
// Neither direction checks or limits the text.
class TextExchangeValidator : public wxValidator {
public:
    explicit TextExchangeValidator(std::string* member) : member_(member) {}
    TextExchangeValidator(const TextExchangeValidator& other) = default;

    wxObject* Clone() const override { return new TextExchangeValidator(*this); }
    bool Validate(wxWindow*) override { return true; }
    bool TransferToWindow() override;
    bool TransferFromWindow() override;

private:
    std::string* member_;
};

}  // namespace pagelaunch
