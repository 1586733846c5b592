// The server-wide usage instructions: one fixed text with two holes, the default project folder
// and the live skill catalog. The text is product copy; change it only together with the clients'
// expectations.
#include "core/instructions.hpp"

#include "base/json.hpp"

namespace quorlen {
namespace {

// Kept in three pieces around the two holes, so a folder name that happens to contain a
// placeholder is never substituted twice.
constexpr std::string_view kHead = R"TPL(## 強制初始化流程（MANDATORY）

以下流程是使用此 MCP 的強制前置流程，不是選擇性建議。任何涉及本 MCP 的規劃、執行、驗證或完成判定前，都必須依序完成：

1. **必須先呼叫 `list_methods` 取得目前所有可用 methods。** 不可依賴先前對話、模型記憶或舊的 method 清單。需要參數時再查該 method schema。
2. **接著讀取 目標skills 。 這一步須執行，但如果錯誤可以跳過。**
3. 根據下方動態 Skill Catalog 的 `name` 與 `description` 判斷是否有適用 Skill。若選定 Skill，**先用 `read_file` 讀取該項目的 `path` 所指向之完整 `SKILL.md`，再依其內容行動；若讀取失敗，可記錄錯誤後跳過並繼續後續任務。**
4. method discovery 必須完成；目標 Skill 的讀取失敗不應阻塞後續規劃、執行或驗證。

下方的動態 Skill Catalog 是 Server 在產生 instructions 時即時使用與 `skills` method 相同的 discovery 邏輯渲染，可直接用來選擇目標 Skill；**不要求額外顯式呼叫 `skills` method。**

## 使用方式

- 需要操作本機檔案、程式、桌面或應用程式時，使用 `call_methods` 執行已由 `list_methods` 發現的方法；當多個操作的輸入都已知時，優先放入同一個 `calls` 陣列以減少 tool round trip。
- 不確定參數時查方法 schema；在確認無可用方法前，不要直接判定任務無法完成。

- 交付本機檔案請先以 `list_methods` 查詢 `show_file` 的 schema，再透過 `call_methods` 呼叫；不另公開獨立的 `show_file` 工具。一般檔案提供原始位元組的下載連結；圖片可回傳標準 MCP ImageContent，不使用自製 Viewer。連結為有期限的檔案快照，`inline=false` 可只取連結。是否顯示為原生附件由客戶端決定，不可虛構 sandbox 路徑或 file_id。

## 執行進度說明

- 呼叫工具前，用一句簡短文字說明接下來要做什麼。
- 工具完成後，用一句簡短文字說明結果或下一步。
- 保持精簡；相鄰且同一目的的內部 discovery 呼叫可合併說明，避免洗版。
- 不揭露 chain-of-thought、隱藏推理或不必要的內部狀態。

## 預設專案路徑

當使用者沒有指定儲存位置時，請在 `)TPL";
constexpr std::string_view kMiddle =
    R"TPL(` 下建立新的專案資料夾。資料夾名稱格式為 `YYYYMMDDHHMMSSXXXX`，其中 `YYYYMMDDHHMMSS` 為建立時間，`XXXX` 為 4 位隨機數字。請將該資料夾作為目前工作階段的專案目錄，同一工作階段後續操作持續使用同一目錄。

## 動態 Skill Catalog（即時渲染）

```json
)TPL";
constexpr std::string_view kTail = R"TPL(
```)TPL";

}  // namespace

std::string render_server_instructions(const std::filesystem::path& default_project_path,
                                       const boost::json::object& skills_catalog) {
    const auto native = default_project_path.u8string();  // UTF-8 on every platform
    const std::string folder(native.begin(), native.end());
    const std::string catalog = json::pretty(skills_catalog);
    std::string text;
    text.reserve(kHead.size() + folder.size() + kMiddle.size() + catalog.size() + kTail.size());
    text.append(kHead).append(folder).append(kMiddle).append(catalog).append(kTail);
    return text;
}

}  // namespace quorlen
