// The sync status line: what syncState answers and the automatic sync announces with the event "sync".
//
//   {state, text, pending, conflicts, lastSyncAt, running, channel, photosPending, auto}
// (auto: whether the automatic sync is on)
//   state     text
//   off       仅本机，不同步
//   syncing   正在同步…                           (a round or a snapshot job holds the turn)
//   offline   离线，恢复网络后自动同步             (the last round could not reach the server)
//   loggedOut 登录已过期，请重新登录               (the server refused the login)
//   wrongPassword 同步密码不对
//   needsUpdate   请更新禾页
//   error     the last round's failure in Chinese (a configuration gap names itself: 还没设置同步密码 …)
//   pending   {n} 条待同步                        (rows in the outbox; 还没同步 before the first round)
//   synced    已同步 · 刚刚 / 已同步 · {n} 分钟前 / {n} 小时前 / {n} 天前
// in this order of precedence. The last round's outcome is kept in this process for the current profile.
#pragma once

#include <exception>

#include "core/common/json.h"

namespace heye::sync {

Json syncState();

// The outcome of a round that just ended: null for success. A stopped round changes nothing.
void recordRoundOutcome(const std::exception_ptr& failure);

// The text of an age in minutes: 刚刚, {n} 分钟前, {n} 小时前, {n} 天前.
std::string ageText(int64_t ms);

}  // namespace heye::sync
