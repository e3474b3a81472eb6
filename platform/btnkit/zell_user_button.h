// A push button whose caption comes from the program's string table.
//
// The object is made before any window exists (a dialog holds it by value) and is
// bound later to a push button that the dialog's window already has: the bound
// button takes over the existing button's id, label, place, size, style, default
// state and place in the tab order, and the existing one goes away. From then on the
// dialog's events for that id come from this object.
#pragma once

#include <wx/button.h>

#include "btnkit/string_source.h"

namespace btnkit {

class ZellUserButton : public wxButton {
public:
    // `kind` is kept for the caller; every kind draws as the toolkit's own button.
    explicit ZellUserButton(unsigned int kind);
    ~ZellUserButton() override;

    ZellUserButton(const ZellUserButton&) = delete;
    ZellUserButton& operator=(const ZellUserButton&) = delete;

    // The string table that SetLegend reads. Set once by the program; the source
    // must outlive every button.
    static void SetStringSource(const StringSource* source);
    static const StringSource* GetStringSource();

    // Binds this object to the push button `id` of `parent`. Does nothing and
    // returns true when this object is already bound to a window; returns false
    // when `parent` has no push button with that id.
    bool Attach(wxWindow* parent, wxWindowID id);
    bool IsAttached() const;

    // Makes string `id` of the program's table the caption ("&" marks the access
    // key). Returns 1 when the caption was set, 0 when the button is not bound,
    // no table is set or the table has no such string (the caption then stays).
    int SetLegend(unsigned int id);

    unsigned int GetKind() const { return kind_; }

private:
    unsigned int kind_;
};

}  // namespace btnkit
