// The fixed vocabulary of the signalling code: event labels with their numeric ids, the actions of an
// exchange, the report code of each SDK error and the level of each reported error code. Each is one data
// table below, from which the enumerations, the lookup maps and the tests are all made.
#ifndef CLIENT_SIGNAL_SIGNAL_LABEL_H_
#define CLIENT_SIGNAL_SIGNAL_LABEL_H_

#include <string>
#include <unordered_map>

// X(id, enumerator, label text). Id 17 has no label: it is the type under which the revoke-message
// notification is reported, and that notification is not in the table.
#define ZRTC_SIGNAL_LABEL_TABLE(X) \
  X(0, ZRTC_Client_Connect, "ZRTC:Client:Connect") \
  X(1, ZRTC_Client_Reconnection, "ZRTC:Client:Reconnection") \
  X(2, ZRTC_Client_UserJoinRoom, "ZRTC:Client:UserJoinRoom") \
  X(3, ZRTC_Client_UserLeaveRoom, "ZRTC:Client:UserLeaveRoom") \
  X(4, ZRTC_Client_StreamPublished, "ZRTC:Client:StreamPublished") \
  X(5, ZRTC_Client_DataStreamPublished, "ZRTC:Client:DataStreamPublished") \
  X(6, ZRTC_Client_StreamUnpublish, "ZRTC:Client:StreamUnpublish") \
  X(7, ZRTC_Client_DataStreamUnpublish, "ZRTC:Client:DataStreamUnpublish") \
  X(8, ZRTC_Client_Consumers, "ZRTC:Client:Consumers") \
  X(9, ZRTC_Client_DataConsumers, "ZRTC:Client:DataConsumers") \
  X(10, ZRTC_Client_ConsumerClosed, "ZRTC:Client:ConsumerClosed") \
  X(11, ZRTC_Client_DataConsumerClosed, "ZRTC:Client:DataConsumerClosed") \
  X(12, ZRTC_Client_PauseConsumer, "ZRTC:Client:PauseConsumer") \
  X(13, ZRTC_Client_ResumeConsumer, "ZRTC:Client:ResumeConsumer") \
  X(14, ZRTC_Client_UpdateNickName, "ZRTC:Client:UpdateNickName") \
  X(15, ZRTC_Client_AudioVolumes, "ZRTC:Client:AudioVolumes") \
  X(16, ZRTC_Client_ReceiveUserMessage, "ZRTC:Client:ReceiveUserMessage") \
  X(18, ZRTC_Client_Removed, "ZRTC:Client:Removed") \
  X(19, ZRTC_Client_AudioMuteToRoom, "ZRTC:Client:AudioMuteToRoom") \
  X(20, ZRTC_Client_AudioMuteToPeer, "ZRTC:Client:AudioMuteToPeer") \
  X(21, ZRTC_Client_VideoCloseToRoom, "ZRTC:Client:VideoCloseToRoom") \
  X(22, ZRTC_Client_VideoCloseToPeer, "ZRTC:Client:VideoCloseToPeer") \
  X(23, ZRTC_Client_ForbiddenChatToRoom, "ZRTC:Client:ForbiddenChatToRoom") \
  X(24, ZRTC_Client_UnforbiddenChatToRoom, "ZRTC:Client:UnforbiddenChatToRoom") \
  X(25, ZRTC_Client_CustomSignalToRoom, "ZRTC:Client:CustomSignalToRoom") \
  X(26, ZRTC_Client_CustomSignalToPeer, "ZRTC:Client:CustomSignalToPeer") \
  X(27, ZRTC_Client_VideoConsumeDowngrade, "ZRTC:Client:VideoConsumeDowngrade") \
  X(28, ZRTC_Client_CloseProducer, "ZRTC:Client:CloseProducer") \
  X(29, ZRTC_Client_CloseProducerBySsrc, "ZRTC:Client:CloseProducerBySsrc") \
  X(30, ZRTC_Client_UpdateCustomStreamType, "ZRTC:Client:UpdateCustomStreamType") \
  X(31, ZRTC_Client_UpdateSdkCapabilities, "ZRTC:Client:UpdateSdkCapabilities") \
  X(32, ZRTC_Signal_Connect, "ZRTC_Signal_Connect") \
  X(33, ZRTC_Signal_GetRtpCapabilities, "ZRTC:Signal:GetRtpCapabilities") \
  X(34, ZRTC_Signal_JoinRoom, "ZRTC:Signal:JoinRoom") \
  X(35, ZRTC_Signal_LeaveRoom, "ZRTC:Signal:LeaveRoom") \
  X(36, ZRTC_Signal_CreateWebRtcTransport, "ZRTC:Signal:CreateWebRtcTransport") \
  X(37, ZRTC_Signal_ConnectWebRtcTransport, "ZRTC:Signal:ConnectWebRtcTransport") \
  X(38, ZRTC_Signal_Produce, "ZRTC:Signal:Produce") \
  X(39, ZRTC_Signal_DataProduce, "ZRTC:Signal:DataProduce") \
  X(40, ZRTC_Signal_CloseProduce, "ZRTC:Signal:CloseProduce") \
  X(41, ZRTC_Signal_PauseProducer, "ZRTC:Signal:PauseProducer") \
  X(42, ZRTC_Signal_ResumeProducer, "ZRTC:Signal:ResumeProducer") \
  X(43, ZRTC_Signal_PauseConsumer, "ZRTC:Signal:PauseConsumer") \
  X(44, ZRTC_Signal_ResumeConsumer, "ZRTC:Signal:ResumeConsumer") \
  X(45, ZRTC_Signal_SubscribeStreams, "ZRTC:Signal:SubscribeStreams") \
  X(46, ZRTC_Signal_SubscribeStreamsByInfo, "ZRTC:Signal:SubscribeStreamsByInfo") \
  X(47, ZRTC_Signal_SubscribeDataStreamsByInfo, "ZRTC:Signal:SubscribeDataStreamsByInfo") \
  X(48, ZRTC_Signal_UnsubscribeStreams, "ZRTC:Signal:UnsubscribeStreams") \
  X(49, ZRTC_Signal_UpdateNickName, "ZRTC:Signal:UpdateNickName") \
  X(50, ZRTC_Signal_UserVoiceActived, "ZRTC:Signal:UserVoiceActived") \
  X(51, ZRTC_Signal_StartMixStream, "ZRTC:Signal:StartMixStream") \
  X(52, ZRTC_Signal_UpdateMixStream, "ZRTC:Signal:UpdateMixStream") \
  X(53, ZRTC_Signal_CloseMixStream, "ZRTC:Signal:CloseMixStream") \
  X(54, ZRTC_Signal_SendMessageToPeer, "ZRTC:Signal:SendMessageToPeer") \
  X(55, ZRTC_Signal_SendMessageToRoom, "ZRTC:Signal:SendMessageToRoom") \
  X(56, ZRTC_Signal_Manager_Close, "ZRTC:Signal:Manager:Close") \
  X(57, ZRTC_Signal_Manager_NetworkError, "ZRTC:Signal:Manager:NetworkError") \
  X(58, ZRTC_Signal_RestartIce, "ZRTC:Signal:RestartIce") \
  X(59, ZRTC_Signal_UserRemovePeer, "ZRTC:Signal:UserRemovePeer") \
  X(60, ZRTC_Signal_AudioMuteToRoom, "ZRTC:Signal:AudioMuteToRoom") \
  X(61, ZRTC_Signal_AudioMuteToPeer, "ZRTC:Signal:AudioMuteToPeer") \
  X(62, ZRTC_Signal_VideoCloseToRoom, "ZRTC:Signal:VideoCloseToRoom") \
  X(63, ZRTC_Signal_VideoCloseToPeer, "ZRTC:Signal:VideoCloseToPeer") \
  X(64, ZRTC_Signal_ForbiddenChatToRoom, "ZRTC:Signal:ForbiddenChatToRoom") \
  X(65, ZRTC_Signal_UnforbiddenChatToRoom, "ZRTC:Signal:UnforbiddenChatToRoom") \
  X(66, ZRTC_Signal_CustomSignalToRoom, "ZRTC:Signal:CustomSignalToRoom") \
  X(67, ZRTC_Signal_CustomSignalToPeer, "ZRTC:Signal:CustomSignalToPeer") \
  X(68, ZRTC_Signal_GetChannelConsumers, "ZRTC:Signal:GetChannelConsumers") \
  X(69, ZRTC_Signal_ChangeConsumerPreferredLayers, "ZRTC:Signal:ChangeConsumerPreferredLayers") \
  X(70, ZRTC_Signal_StatisticalReport, "ZRTC:Signal:StatisticalReport") \
  X(71, ZRTC_Event_Net_Connect, "ZRTC:Event:Net:Connect") \
  X(72, ZRTC_Event_Net_ReConnect, "ZRTC:Event:Net:ReConnect") \
  X(73, ZRTC_Event_Net_Disconnect, "ZRTC:Event:Net:Disconnect") \
  X(74, ZRTC_Event_Net_Close, "ZRTC:Event:Net:Close") \
  X(75, ZRTC_Event_Net_Connect_Error, "ZRTC:Event:Net:Connect:Error") \
  X(76, ZRTC_Event_Net_Session, "ZRTC:Event:Net:Session") \
  X(77, ZRTC_Event_Net_Socket_Open, "ZRTC:Event:Net:Socket:Open") \
  X(78, ZRTC_Event_Net_Socket_Close, "ZRTC:Event:Net:Socket:Close") \
  X(79, ZMSG_Server_Connect, "ZMSG:Server:Connect") \
  X(80, ZMSG_Server_BroadcastMessage, "ZMSG:Server:BroadcastMessage") \
  X(81, ZMSG_Server_SendMessageToPeer, "ZMSG:Server:SendMessageToPeer") \
  X(82, ZMSG_Client_BroadcastMessage, "ZMSG:Client:BroadcastMessage") \
  X(83, ZMSG_Client_SendMessageToPeer, "ZMSG:Client:SendMessageToPeer") \
  X(84, ZRTC_Http_Init, "ZRTC:Http:Init") \
  X(85, ZRTC_Http_CreateRoom, "ZRTC:Http:CreateRoom") \
  X(86, ZRTC_Http_GetRoomInfo, "ZRTC:Http:GetRoomInfo") \
  X(87, ZRTC_Http_GetRoomList, "ZRTC:Http:GetRoomList") \
  X(88, ZRTC_Http_DestroyRoom, "ZRTC:Http:DestroyRoom")

// X(id, enumerator, action text).
#define ZRTC_SIGNAL_ACTION_TABLE(X) \
  X(0, ZRTC_Action_Request, "request") \
  X(1, ZRTC_Action_Response, "response") \
  X(2, ZRTC_Action_Notify, "notify")

// X(N, report code) for the SDK error code -N. A report code reads 1000GNNN: report group G, number NNN in
// the group.
#define ZRTC_REPORT_ERROR_TABLE(X) \
  X(1000, 10001001) \
  X(1010, 10001002) \
  X(1011, 10001003) \
  X(1100, 10002001) \
  X(1101, 10002002) \
  X(1200, 10003001) \
  X(1520, 10003002) \
  X(1201, 10004001) \
  X(1202, 10004002) \
  X(1203, 10004003) \
  X(1204, 10004004) \
  X(1205, 10004005) \
  X(1206, 10004006) \
  X(1207, 10004007) \
  X(1208, 10004008) \
  X(1209, 10004009) \
  X(1521, 10004010) \
  X(1210, 10004011) \
  X(1211, 10004012) \
  X(1212, 10004013) \
  X(1213, 10004014) \
  X(1400, 10005001) \
  X(1401, 10005002) \
  X(1402, 10005003) \
  X(1500, 10006001) \
  X(1501, 10006002) \
  X(1502, 10006003) \
  X(1503, 10006004) \
  X(1504, 10006005) \
  X(1505, 10006006) \
  X(1506, 10006007) \
  X(1507, 10006008) \
  X(1508, 10006009) \
  X(1701, 10007001) \
  X(1702, 10008001) \
  X(1009, 10009001)

// Report codes whose level is "Error"; every other code is reported at "Warn".
#define ZRTC_ERROR_LEVEL_TABLE(X) \
  X("10001001") X("10001002") X("10001003") X("10004001") X("10004003") X("10004004") X("10006006") \
  X("10006009") X("31001001") X("31001002") X("31001003") X("31001004") X("31001008")

namespace zrtc {
namespace client {
namespace signal {

enum LABEL_Id : int {
#define ZRTC_LABEL_ENUM(id, name, text) name = id,
  ZRTC_SIGNAL_LABEL_TABLE(ZRTC_LABEL_ENUM)
#undef ZRTC_LABEL_ENUM
  ZRTC_Client_RevokeMessage = 17,
};

enum ACTION_ID : int {
#define ZRTC_ACTION_ENUM(id, name, text) name = id,
  ZRTC_SIGNAL_ACTION_TABLE(ZRTC_ACTION_ENUM)
#undef ZRTC_ACTION_ENUM
};

struct LabelEntry {
  LABEL_Id id;
  const char* text;
};
// The label table in id order (88 entries).
extern const LabelEntry kLabelTable[];
extern const size_t kLabelTableSize;

// The label text of `id`; the empty text for an id without a label (17, or outside 0 to 88).
std::string getLabelById(LABEL_Id id);
// "request", "response", "notify"; the empty text for any other id.
std::string getActionById(ACTION_ID id);
// The report code of an SDK error code, -1 for a code not in the table.
int getReportByError(int code);

}  // namespace signal

namespace model {

enum ZRTC_ERROR_CODE : int {
#define ZRTC_ERROR_ENUM(n, report) ZRTC_ERROR_##n = -n,
  ZRTC_REPORT_ERROR_TABLE(ZRTC_ERROR_ENUM)
#undef ZRTC_ERROR_ENUM
};

enum ZRTC_REPORT_ERROR_CODE : int {
#define ZRTC_REPORT_ENUM(n, report) ZRTC_REPORT_ERROR_##report = report,
  ZRTC_REPORT_ERROR_TABLE(ZRTC_REPORT_ENUM)
#undef ZRTC_REPORT_ENUM
};

struct ReportErrorEntry {
  int error;
  int report;
};
extern const ReportErrorEntry kReportErrorTable[];
extern const size_t kReportErrorTableSize;

// One record of the error-level table: the level text.
struct ZRTC_ERROR_LEVEL_VItem {
  std::string level;
};
// Report code (decimal text) to level; filled at load, read-only afterwards.
extern const std::unordered_map<std::string, ZRTC_ERROR_LEVEL_VItem>& g_rtc_error_level_map;
// The level of a report code: the table's level, "Warn" for a code not in it.
std::string getErrorLevel(const std::string& code);

}  // namespace model
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_SIGNAL_SIGNAL_LABEL_H_
