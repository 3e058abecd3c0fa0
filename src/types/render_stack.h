// Pending pieces of an iterative rendering of a tree (values, JSON nodes).
//
// Values may nest to any depth, so renderings never recurse: rendering a node
// appends what comes first (a container's opening text) and pushes the rest
// (elements, separators, the closing text) in reverse so that they pop in
// order. The texts and nodes pushed are views into the tree being rendered.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace hx {

template <typename Node>
class RenderStack {
 public:
  enum class Op : std::uint8_t {
    Literal,  // append `text` unchanged
    Quoted,   // append `text` quoted in the rendering's own way
    Element,  // render `node`
  };
  struct Item {
    Op op;
    std::string_view text;
    const Node* node;
  };

  void literal(std::string_view text) { items_.push_back({Op::Literal, text, nullptr}); }
  void quoted(std::string_view text) { items_.push_back({Op::Quoted, text, nullptr}); }
  void node(const Node& n) { items_.push_back({Op::Element, {}, &n}); }

  // Pushes the elements of `items` separated by `separator` so that they pop
  // in order; `push_one(element)` pushes one element's pieces (in reverse too).
  template <typename Seq, typename PushOne>
  void sequence(const Seq& items, std::string_view separator, PushOne&& push_one) {
    for (auto it = std::rbegin(items); it != std::rend(items); ++it) {
      if (it != std::rbegin(items)) literal(separator);
      push_one(*it);
    }
  }

  // Renders `root` and everything it pushes. `visit(node, out, stack)` renders
  // one node; `quote(text, out)` appends a quoted text.
  template <typename Visit, typename Quote>
  void run(const Node& root, std::string& out, Visit&& visit, Quote&& quote) {
    visit(root, out, *this);
    drain(out, visit, quote);
  }

  template <typename Visit, typename Quote>
  void drain(std::string& out, Visit&& visit, Quote&& quote) {
    while (!items_.empty()) {
      const Item item = items_.back();
      items_.pop_back();
      switch (item.op) {
        case Op::Literal: out.append(item.text); break;
        case Op::Quoted: quote(item.text, out); break;
        case Op::Element: visit(*item.node, out, *this); break;
      }
    }
  }

 private:
  std::vector<Item> items_;
};

}  // namespace hx
