#pragma once
// What the parts of a task document share: reading and writing the values of its XML
// elements, the kinds of its triggers and actions, and the texts that describe them.
// Only the task classes use it.

#include "foundation/ExtSysUtils.h"
#include "platform/TaskService.h"
#include "platform/TaskServiceTime.h"
#include "services/WinTask.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace sl::TaskXml {

using Doc = TTaskDocument;

TTaskTime ToTaskTime(TDateTime value);
TDateTime FromTaskTime(const TTaskTime& t);
TDateTime FromInstant(time_t instant);
bool ReadBool(pugi::xml_node node, std::string_view path, bool defaultValue);
void WriteBool(pugi::xml_node node, std::string_view path, bool value);
int64_t ReadInt(pugi::xml_node node, std::string_view path, int64_t defaultValue);
void WriteDuration(pugi::xml_node node, std::string_view path, int64_t seconds);
void DropIfEmpty(pugi::xml_node node);
void WriteNamedMask(pugi::xml_node parent, std::string_view element, const char* const* names,
                    int count, uint32_t mask);
uint32_t ReadNumberList(pugi::xml_node list, const char* item, int count, uint32_t lastBit);
void WriteNumberList(pugi::xml_node parent, std::string_view element, const char* item, int count,
                     uint32_t lastBit, uint32_t mask);
TWinTaskTriggerType TriggerTypeOf(pugi::xml_node trigger);
TWinTaskActionType ActionTypeOf(pugi::xml_node action);
std::string ShortDate(TDateTime value);
std::string JoinMask(uint32_t mask, const std::vector<std::string>& names);
std::string AmountOfTime(int64_t seconds);

} // namespace sl::TaskXml
