/*
 * Turns a failure kind into the NetworkError that callers catch. The message and the
 * may-have-started flag both come from the same kind, so the text shown and the flag cannot
 * disagree.
 */
#include "network/failure_classification.h"

namespace kelvo::network {

std::string_view failure_reason(FailureKind kind) {
  switch (kind) {
    case FailureKind::kProxy:
      return "系统代理无法连接或拒绝了 HTTPS 连接，请确认代理软件已启动及端口正确。";
    case FailureKind::kDns:
      return "DNS 无法解析服务器地址，请检查 DNS 或切换连接线路。";
    case FailureKind::kConnect:
      return "无法建立连接（连接超时或被拒绝），请检查这条连接线路。";
    case FailureKind::kTlsCertificate:
    case FailureKind::kTls:
      return "TLS 证书验证或安全握手失败，请检查系统时间及代理证书；软件不会关闭证书验证。";
    case FailureKind::kTimeout:
      return "等待服务器响应超时。";
    case FailureKind::kBroken:
      return "连接在传输中断开，尚未收到完整响应。";
    case FailureKind::kOther:
      // Leaves the switch for the general sentence below, which also answers for a value outside
      // the enumeration.
      break;
  }
  return "网络传输失败，尚未收到完整响应。";
}

bool failure_may_have_started(FailureKind kind) {
  switch (kind) {
    case FailureKind::kProxy:
    case FailureKind::kDns:
    case FailureKind::kConnect:
    case FailureKind::kTlsCertificate:
      return false;
    // Covers kTls, kTimeout, kBroken and kOther. A kind added later also lands here and counts as
    // possibly started until it is listed above.
    default:
      return true;
  }
}

std::string network_error_message(std::string_view stage, std::string_view host, bool proxy, FailureKind kind) {
  std::string message(stage);
  message += "失败：";
  message += host;
  message += proxy ? "（经系统/环境代理）。" : "（直连）。";
  message += failure_reason(kind);
  return message;
}

NetworkError classified_error(FailureKind kind, const std::string& host, const std::string& stage, bool proxy) {
  return NetworkError(network_error_message(stage, host, proxy, kind), host, stage, proxy,
                      failure_may_have_started(kind));
}

}  // namespace kelvo::network
