// A tester's form as its declaration: columns of controls under heading captions, top to bottom,
// and rows of controls below them, left to right. Each control has its name, kind, caption or
// initial text and, for a combo box, its entries with their item data (none selected). Placing
// them is this module's: every column as wide as its widest caption, the rows below the tallest
// column, the form as large as what it holds, so that one generic window (tools/ui's FormView)
// shows any tester.
#pragma once

#include <string>
#include <vector>

#include "tools/ui/form.h"

namespace opos::testers {

struct Decl {
  std::string name;
  ui::Kind kind = ui::Kind::kButton;
  std::string text;             // the caption, or a box's initial text
  std::vector<ui::Item> items;  // a combo box's entries
  int width = 0;                // pixels; 0: the column's width, or in a row the text's
  bool beside = false;          // in a column: on the line of the control before it
  bool multi_line = false;      // a text box of several lines (`lines` high)
  int lines = 1;
  bool keep_end_in_view = false;  // a log box
};

// The kinds of declaration: one maker for each kind of control a tester's form holds.
Decl Button(std::string name, std::string caption, int width = 0);
Decl CheckBox(std::string name, std::string caption);
Decl Label(std::string name, std::string caption, int width = 0);
// A single-line text box.
Decl TextBox(std::string name, std::string text = "", int width = 0);
// A text box of several lines that shows its newest line.
Decl LogBox(std::string name, int width, int lines);
// A drop-down combo box with an edit field, its entries in the order given, nothing selected,
// `text` in its edit field.
Decl ComboBox(std::string name, std::string text, std::vector<ui::Item> items, int width = 0);
// The same control on the line of the one before it.
Decl Beside(Decl decl);

struct Column {
  std::string heading_name;  // the heading label's name; "" for a column without a heading
  std::string heading;
  std::vector<Decl> controls;
  bool below_previous = false;  // under the column before it rather than beside it
};

struct Layout {
  std::vector<Column> columns;
  std::vector<std::vector<Decl>> rows;  // below the columns
};

// Where everything goes.
struct Placement {
  int width = 0, height = 0;  // the form's
  struct Placed {
    Decl decl;
    ui::Rect rect;
  };
  std::vector<Placed> controls;  // headings included, in tab order
};
Placement Place(const Layout& layout);

// A form built from a declaration.
class DeclaredForm : public ui::Form {
 public:
  DeclaredForm(std::string caption, const Layout& layout);

 private:
  DeclaredForm(std::string caption, Placement placement);
};

}  // namespace opos::testers
