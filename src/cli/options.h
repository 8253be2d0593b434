// The companion programs' command lines: one table of options, each with its
// short letter, its long name and the member of the program's own record
// that it sets. Options come in the usual forms: letters bundled (-fn), a
// value joined or apart (-CDIR, -C DIR, --directory=DIR, --directory DIR),
// and "--" before operands that begin with "-". A lone "-" is an operand.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/bytes.h"

template <typename TLine>
struct TOption {
  char Letter;                                         // 0: no short form
  std::string_view Name;                               // the long form, without "--"
  bool TLine::*Flag = nullptr;                         // set to true, or
  std::optional<std::string> TLine::*Value = nullptr;  // given the option's value
  std::string_view ValueName = {};                     // as "needs a ..." names it
  // A value names something (a directory) unless it is a text; an empty
  // name is a bad command line, never taken for none.
  bool MayBeEmpty = false;
};

// Operands in order; Problem is empty when every option was known and had
// the value it needs.
struct TParsedLine {
  std::vector<std::string> Operands;
  std::string Problem;
};

namespace options_detail {

template <typename TLine>
const TOption<TLine>* FindLong(std::span<const TOption<TLine>> Table, std::string_view Name) {
  for (const TOption<TLine>& Option : Table)
    if (Option.Name == Name) return &Option;
  return nullptr;
}

template <typename TLine>
const TOption<TLine>* FindLetter(std::span<const TOption<TLine>> Table, char Letter) {
  for (const TOption<TLine>& Option : Table)
    if (Option.Letter != 0 && Option.Letter == Letter) return &Option;
  return nullptr;
}

// "option -C needs a directory", the option as Spelled on the command line.
template <typename TLine>
std::string NeedsValue(const TOption<TLine>& Option, std::string_view Spelled) {
  return JoinText({"option ", Spelled, " needs a ", Option.ValueName});
}

// Gives Option the value Value; the problem when Value is empty and must
// not be.
template <typename TLine>
std::string SetValue(const TOption<TLine>& Option, std::string_view Spelled, std::string_view Value,
                     TLine& Line) {
  if (Value.empty() && !Option.MayBeEmpty)
    return JoinText({NeedsValue(Option, Spelled), ", not an empty name"});
  Line.*Option.Value = std::string(Value);
  return {};
}

}  // namespace options_detail

template <typename TLine>
TParsedLine ParseOptions(int ArgumentCount, char** Arguments, std::span<const TOption<TLine>> Table,
                         TLine& Line) {
  using namespace options_detail;
  TParsedLine Parsed;
  bool OptionsEnd = false;
  for (int I = 1; I < ArgumentCount && Parsed.Problem.empty(); ++I) {
    const std::string_view Argument = Arguments[I];
    if (OptionsEnd || Argument.size() < 2 || Argument[0] != '-') {
      Parsed.Operands.emplace_back(Argument);
    } else if (Argument == "--") {
      OptionsEnd = true;
    } else if (Argument.substr(0, 2) == "--") {
      const std::size_t Equals = Argument.find('=');
      const std::string_view Name = Argument.substr(
          2, Equals == std::string_view::npos ? std::string_view::npos : Equals - 2);
      const TOption<TLine>* Option = FindLong(Table, Name);
      if (Option == nullptr) {
        Parsed.Problem = JoinText({"unknown option ", Argument});
      } else if (Option->Value == nullptr) {
        if (Equals != std::string_view::npos)
          Parsed.Problem = JoinText({"option --", Name, " takes no value"});
        else
          Line.*Option->Flag = true;
      } else if (Equals != std::string_view::npos) {
        Parsed.Problem =
            SetValue(*Option, Argument.substr(0, Equals), Argument.substr(Equals + 1), Line);
      } else if (I + 1 < ArgumentCount) {
        Parsed.Problem = SetValue(*Option, Argument, Arguments[++I], Line);
      } else {
        Parsed.Problem = NeedsValue(*Option, Argument);
      }
    } else {
      for (std::size_t K = 1; K < Argument.size() && Parsed.Problem.empty(); ++K) {
        const char Letter = Argument[K];
        const TOption<TLine>* Option = FindLetter(Table, Letter);
        if (Option == nullptr) {
          Parsed.Problem = JoinText({"unknown option -", std::string_view(&Letter, 1)});
        } else if (Option->Value == nullptr) {
          Line.*Option->Flag = true;
        } else {
          const std::string Spelled = JoinText({"-", std::string_view(&Letter, 1)});
          if (K + 1 < Argument.size())
            Parsed.Problem = SetValue(*Option, Spelled, Argument.substr(K + 1), Line);
          else if (I + 1 < ArgumentCount)
            Parsed.Problem = SetValue(*Option, Spelled, Arguments[++I], Line);
          else
            Parsed.Problem = NeedsValue(*Option, Spelled);
          break;
        }
      }
    }
  }
  return Parsed;
}
