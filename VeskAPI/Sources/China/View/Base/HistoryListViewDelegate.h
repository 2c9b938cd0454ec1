#pragma once

#include <cstddef>

namespace VeskAPI {

// What the list of remembered accounts tells the page that shows it. Indexes are rows of the
// list, which are positions in the account service's history (newest first) and are always
// inside it when reported.
class HistoryListViewDelegate {
 public:
  virtual ~HistoryListViewDelegate() = default;
  // The player chose the account of row `index`.
  virtual void didSelectRowAtIndexWithIndex(std::size_t index) = 0;
  // The player tapped the delete button of row `index`.
  virtual void deleteOneAtIndexWithIndex(std::size_t index) = 0;
};

}  // namespace VeskAPI
