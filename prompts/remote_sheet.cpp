/*
 * Fetches a configuration sheet from a web service and copies one row of it into the preference
 * store. Connect settles the address parts and starts GetData, which polls the request once a
 * frame, checks the answer, has parse_sheet_answer turn it into rows and passes them to
 * LoadDataContainer. The updating flag spans the whole fetch and keeps a second one from starting,
 * so each way out of GetData has to clear it. currentStatus holds the latest stage or failure as
 * text.
 */
#include "prompts/remote_sheet.h"

#include <nlohmann/json.hpp>

#include "engine/core/json_read.h"
#include "engine/core/log.h"
#include "engine/core/number_format.h"
#include "engine/core/prefs.h"
#include "engine/core/settings.h"
#include "engine/core/world.h"

using namespace engine;

// Builds the result in a local list and moves it to rows only when the whole answer was good, so a
// failure leaves rows empty and never half filled. An empty array is a success with no rows.
bool parse_sheet_answer(std::string_view text, std::vector<SheetRow>& rows) {
  rows.clear();
  nlohmann::json j;
  std::string error;
  if (!read_json(text, "answer", j, error)) return false;
  try {
    if (!j.is_array()) return false;
    std::vector<SheetRow> out;
    out.reserve(j.size());
    for (const auto& row : j) {
      if (!row.is_object()) return false;
      SheetRow r;
      for (const auto& [name, value] : row.items()) {
        if (value.is_structured()) return false;  // rows are flat
        // Strings are taken as they are because dump would add quotes around them. Other values
        // become their JSON text, so 12 gives "12" and true gives "true", while null gives an
        // empty text.
        r[name] = value.is_string() ? value.get<std::string>() : (value.is_null() ? std::string() : value.dump());
      }
      out.push_back(std::move(r));
    }
    rows = std::move(out);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {
/// The settings value when it is set (the user file may point elsewhere), else the scene's.
std::string setting_or(const char* key, const std::string& scene_value) {
  std::string v = settings().get(key);
  return v.empty() ? scene_value : v;
}
}  // namespace

// The service address goes in unencoded and is followed by '?', so it must not carry a query of
// its own.
std::string RemoteSheetConnector::request_address() const {
  // The values are percent-encoded, so that a value holding '&', '#' or '=' cannot change the query.
  return webServiceUrl + "?ssid=" + encode_query_value(spreadsheetId) + "&sheet=" + encode_query_value(worksheetName) +
         "&pass=" + encode_query_value(password) + "&action=GetData";
}

void RemoteSheetConnector::Connect() {
  if (updating) {
    log("remote configuration: a fetch is already running; this Connect is ignored");
    return;
  }
  // A setting that is found overwrites the field itself, so a later Connect falls back to that
  // value and no longer to the scene's.
  webServiceUrl = setting_or("remote_sheet_address", webServiceUrl);
  spreadsheetId = setting_or("remote_sheet_spreadsheet_id", spreadsheetId);
  worksheetName = setting_or("remote_sheet_worksheet", worksheetName);
  password = settings().secret("remote_sheet_password_secret", "STOPLINE_SHEET_PASSWORD");
  if (webServiceUrl.empty()) {
    log_warning("remote configuration: no service address is set; nothing is fetched");
    return;
  }
  // Raised before the routine starts, so a second Connect is refused even if GetData has not run
  // yet. The return above comes earlier, so a missing address does not block later calls.
  updating = true;
  start_routine(GetData());
}

Routine RemoteSheetConnector::GetData() {
  std::string address = request_address();
  if (debugMode) log("Connecting to webservice on " + mask_query_value(address, "pass"));
  RequestOptions options;
  options.max_bytes = kMaxAnswerBytes;
  www = web_get(std::move(address), options);
  float elapsed = 0;
  currentStatus = "Stablishing Connection... ";
  // The frame's time is added before the limit is tested. With a limit of 10 and frames of 0.5
  // seconds, 19 passes wait and the twentieth reaches 10 and gives up.
  while (!www.is_done()) {
    elapsed += world().delta_time();
    if (elapsed < maxWaitTime) {
      co_await next_frame();
      continue;
    }
    currentStatus = "Max wait time reached, connection aborted.";
    log(currentStatus);
    updating = false;
    break;
  }
  // A timeout arrives here too, because its request is still not done. Its status text is then
  // replaced by this one, and abort ends the request.
  if (!www.is_done() || !www.error().empty()) {
    currentStatus = "Connection error after" + format_general(elapsed) + "seconds: " + www.error();
    log_error(currentStatus);
    www.abort();
    updating = false;
    co_return;
  }
  const std::string answer = www.text();
  www = {};
  log(format_general(elapsed) + " : " + printable_excerpt(answer, kLoggedAnswerBytes));
  currentStatus = "Connection stablished, parsing data...";
  // Compared with its quotes, as the raw answer is a JSON string. It must come before the parsing,
  // which would report this text as a data error because it is not an array.
  if (answer == "\"Incorrect Password.\"") {
    currentStatus = "Connection error: Incorrect Password.";
    log_error(currentStatus);
    updating = false;
    co_return;
  }
  if (!parse_sheet_answer(answer, ssObjects)) {
    currentStatus = "Data error: could not parse retrieved data as json.";
    log_error(currentStatus);
    updating = false;
    co_return;
  }
  updating = false;
  currentStatus = "Data Successfully Retrieved!";
  LoadDataContainer(ssObjects);
}

// Uses the first row whose bundleIdentifier equals this application's identifier, and row 0 when
// none does, so the first row of the sheet serves as the default.
void RemoteSheetConnector::LoadDataContainer(const std::vector<SheetRow>& rows) {
  log("Lenght count " + std::to_string(rows.size()));
  if (rows.empty()) return;  // an empty sheet stores nothing
  std::size_t chosen = 0;
  const std::string& app = settings().application_identifier();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto it = rows[i].find("bundleIdentifier");
    if (it != rows[i].end() && it->second == app) {
      chosen = i;
      log("cubdle identifier " + it->second);
      break;
    }
  }
  const SheetRow& row = rows[chosen];
  auto take = [&row](const char* column) -> const std::string* {
    auto it = row.find(column);
    return it == row.end() ? nullptr : &it->second;  // null: the sheet's "none"
  };
  const std::string* link = take("MoreGamesLink");
  const std::string* image = take("moreGamesImageLink");
  const std::string* version = take("Version");
  Prefs& prefs = world().prefs();
  Prefs::Transaction together(prefs);  // the links and their images always match
  // A missing column ("none") counts as not empty, and is stored as the empty text.
  if ((!image || !image->empty()) && (!link || !link->empty())) {
    prefs.set_string("MoreGamesLinks", link ? *link : "");
    prefs.set_string("MoreGameImageLink", image ? *image : "");
  }
  // Written whether or not the links above were stored, so an empty link or image column does not
  // hold back the version.
  prefs.set_string("Version", version ? *version : "");
  log("version " + (version ? *version : std::string()));
}

STOPLINE_COMPONENT(RemoteSheetConnector) {
  t.field<&RemoteSheetConnector::webServiceUrl>("webServiceUrl")
      .field<&RemoteSheetConnector::spreadsheetId>("spreadsheetId")
      .field<&RemoteSheetConnector::worksheetName>("worksheetName")
      .field<&RemoteSheetConnector::maxWaitTime>("maxWaitTime")
      .field<&RemoteSheetConnector::debugMode>("debugMode")
      .operation<&RemoteSheetConnector::Connect>("Connect")
      .routine<&RemoteSheetConnector::GetData>("GetData");
}
