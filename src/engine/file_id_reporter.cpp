/*
 * Compares the held ids with those last reported and sends the tracker the difference, taking over
 * the new set only when the send succeeds.
 */
#include "engine/file_id_reporter.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "base/log.h"

namespace zrp2p {
namespace {

std::vector<std::string> Without(const std::set<std::string>& ids, const std::set<std::string>& others) {
  std::vector<std::string> rest;
  std::ranges::set_difference(ids, others, std::back_inserter(rest));
  return rest;
}

std::string Join(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) text += id + ';';
  return text;
}

}  // namespace

void FileIdReporter::ReportFileID(int32_t taskId, std::set<std::string> held, bool full) {
  if (full) m_reported.clear();
  // With a and b reported and b and c held, c is added and a deleted; under m_bRepeat b is named
  // as added too.
  const std::vector<std::string> added = Without(held, m_bRepeat ? std::set<std::string>() : m_reported);
  const std::vector<std::string> deleted = Without(m_reported, held);
  if (added.empty() && deleted.empty()) return;
  if (m_reported.empty()) {
    LOG_INFO("P2PKey: %s, taskID: %d, report full file id: %s", m_strKey.c_str(), taskId, Join(added).c_str());
  } else {
    LOG_INFO("P2PKey: %s, taskID: %d, report file added id: %s, deleted id: %s", m_strKey.c_str(), taskId,
             Join(added).c_str(), Join(deleted).c_str());
  }
  // After a failure m_reported and m_bRepeat stay as they are, so the next call works out the
  // difference anew.
  if (m_tracker.ReportResource(added, deleted, full) != kPsOk) return;
  m_reported = std::move(held);
  m_bRepeat = false;
}

void FileIdReporter::WithdrawAll() {
  m_tracker.ReportResource({}, {m_reported.begin(), m_reported.end()}, false);
  m_reported.clear();
}

}  // namespace zrp2p
