// The assistant context: a short JSON object about today, built fresh for every question and sent with
// the system prompt. It carries no field of a private entry (private entries count only in
// `今天写了日记`, `连续记录天数` and `记录总数`), and record texts in it are masked.
//
// Members, in order: 今天, 今日日程 [{时间, 标题, 状态}], 今天写了日记, 连续记录天数,
// 最近三条 [{类型, 日期, 标题}], 活跃目标 [{title, progress, lastCheckin}], 记录总数, 读取范围, and, when
// this calendar day holds non-private records in earlier years, 那年今日 [{日期, 类型, 标题}] (at most 3).
// Under the read scope "summary" a 标题 is the title alone, never body text.
#pragma once

#include <string>

namespace heye::ai {

// The compact JSON text. When it is longer than 1500 characters (UTF-16 units), 那年今日 is left out
// first, then 最近三条 keeps only its first element; nothing further is shortened. Database failures
// propagate.
std::string buildContext();

}  // namespace heye::ai
