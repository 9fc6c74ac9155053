#include "render.h"

namespace depotdump {
void render(std::string&, const p4::Value&) {}
void render(std::string&, const p4::List&) {}
void render(std::string&, const p4::Dict&) {}
void render(std::string&, const p4::Results&) {}
void render(std::string&, const std::optional<p4::Results>&) {}
void render(std::string& out, const p4::Error& error) { out += error.text(); }
int compareKeys(const p4::Value&, const p4::Value&) noexcept { return 0; }
void Printable::renderTo(std::string&) const {}
WriteResult writeFormatted(std::string_view, std::initializer_list<Printable>) { return {0, 0}; }
WriteResult writeFormattedTo(int, std::string_view, std::initializer_list<Printable>) { return {0, 0}; }
}  // namespace depotdump
