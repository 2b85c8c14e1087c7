#pragma once

// Capability negotiation with an open data source: the container readers
// and writers, sending the parameters before a source is enabled, and
// reading the source's capabilities into the parameters' cache. The readers
// never read outside the container's block.

#include "acquire/twain_engine.h"
#include "core/lists.h"
#include "platform/twain/containers.h"

// ---- readers: false (output unchanged) when the source cannot answer --------

// MSG_GET with TWON_DONTCARE16; the caller frees Cap.hContainer.
bool GetCapability(pgrec g, TW_UINT16 CapId, TW_CAPABILITY& Cap);
bool GetOneBoolCapability(pgrec g, TW_UINT16 CapId, bool& Value);
bool GetOneUINT16Capability(pgrec g, TW_UINT16 CapId, uint16_t& Value);
bool GetOneINT16Capability(pgrec g, TW_UINT16 CapId, int16_t& Value);
bool GetOneINT32Capability(pgrec g, TW_UINT16 CapId, int32_t& Value);
bool GetOneFIX32asDouble(pgrec g, TW_UINT16 CapId, double& Value);
bool GetStringCapability(pgrec g, TW_UINT16 CapId, std::string& Value);
bool GetFix32asDouble(pgrec g, TW_UINT16 CapId, TKQDoubleList* List);
bool GetUINT16asInteger(pgrec g, TW_UINT16 CapId, TKQIntegerList* List);
bool GetAcquireFrame(pgrec g, double& Left, double& Top, double& Right, double& Bottom);

// The readers' work on a container already received.
bool KQTW_OneValueItem(const TW_CAPABILITY& Cap, TW_UINT32& Item);
bool KQTW_ContainerToDoubleList(const TW_CAPABILITY& Cap, TW_UINT16 CapId, TKQDoubleList* List);
bool KQTW_ContainerToIntegerList(const TW_CAPABILITY& Cap, TKQIntegerList* List);

// ---- writers: false, sending nothing, when the source does not know CapId ---

bool SetOneBoolCapability(pgrec g, bool Value, TW_UINT16 CapId);
bool SetOneUINT16Capability(pgrec g, uint16_t Value, TW_UINT16 CapId);
bool SetOneINT16Capability(pgrec g, int16_t Value, TW_UINT16 CapId);
bool SetOneINT32Capability(pgrec g, int32_t Value, TW_UINT16 CapId);
bool SetOneDoubleAsFIX32Capability(pgrec g, double Value, TW_UINT16 CapId);
bool SetIntegerAsUINT16Capability(pgrec g, TKQIntegerList* List, TW_UINT16 CapId);
bool SetDoubleAsFIX32Capability(pgrec g, TKQDoubleList* List, TW_UINT16 CapId);
void SetAcquireFrame(pgrec g, double Left, double Top, double Right, double Bottom);
