#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/net/web.h"

/// One row of the configuration sheet: column heading to value as text (numbers as decimal text).
using SheetRow = std::map<std::string, std::string, std::less<>>;

/// Reads the sheet's answer: a JSON array of flat objects. False when it is anything else.
bool parse_sheet_answer(std::string_view text, std::vector<SheetRow>& rows);

/// Fetches the configuration row of this application from the spreadsheet web service once per
/// launch and stores its more-games links, images and the latest version in the preference store.
class RemoteSheetConnector : public engine::Component {
 public:
  std::string webServiceUrl;
  std::string spreadsheetId;
  std::string worksheetName;
  float maxWaitTime = 10;
  bool debugMode = false;

  bool updating = false;
  std::string currentStatus = "Offline";
  std::vector<SheetRow> ssObjects;

  /// Starts the fetch sequence `GetData`; ignored (with a log line) while a fetch runs.
  void Connect();
  /// Picks this application's row and stores its values.
  void LoadDataContainer(const std::vector<SheetRow>& rows);
  /// The request address, with the access word as given (never log it: see `masked_address`).
  std::string request_address() const;

  /// Largest answer accepted.
  static constexpr std::size_t kMaxAnswerBytes = 1u << 20;
  /// Longest part of an answer written to the log.
  static constexpr std::size_t kLoggedAnswerBytes = 2048;

  /// The fetch sequence.
  engine::Routine GetData();

 private:
  // Comes from the user's settings file or the environment only, never from a scene or the program.
  std::string password;
  engine::WebRequest www;
};
