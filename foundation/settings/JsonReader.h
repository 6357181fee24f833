#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <iosfwd>
#include <string>

namespace corvalynth {

// Arrays and objects may nest this deep in a JSON text the program reads;
// real files nest a handful of levels.
constexpr int kMaxJsonDepth = 100;

// Reads a JSON text into `tree` with the property tree's JSON reader, after a
// quick scan that refuses nesting deeper than kMaxJsonDepth (the reader is
// recursive: a deep text would overflow the stack). Every failure is the
// reader's json_parser_error, naming `source` (a file name, or empty).
void readJson(const std::string& text, boost::property_tree::ptree& tree, const std::string& source = "");
// The same for the whole rest of a stream.
void readJson(std::istream& in, boost::property_tree::ptree& tree, const std::string& source = "");
// The same for a file; one that cannot be opened gives "cannot open file".
void readJsonFile(const std::string& path, boost::property_tree::ptree& tree);

// Throws json_parser_error when arrays and objects outside of strings nest
// deeper than kMaxJsonDepth.
void checkJsonNesting(const std::string& text, const std::string& source = "");

}  // namespace corvalynth
