/* Resource and control ids, shared by the resource script and the code. */
#ifndef QUOTARION_RES_RESOURCE_H
#define QUOTARION_RES_RESOURCE_H

/* Templates, menus, pictures. */
#define IDD_PANEL 101
#define IDR_MAINMENU 102
#define IDI_QUOTARION 115
#define IDD_ADDSTOCK 116
#define IDD_ABOUT 117
#define IDI_TRAY 135
#define IDB_LOGO 137
#define IDB_ADDSTOCK 138
#define IDB_DELETESTOCK 139
/* The toolbar pictures and the logo drawn larger, for screens scaled to 150 and
 * 200 per cent (the window takes the size nearest its scale). */
#define IDB_ADDSTOCK_48 140
#define IDB_DELETESTOCK_48 141
#define IDB_ADDSTOCK_64 142
#define IDB_DELETESTOCK_64 143
#define IDB_LOGO_150 144
#define IDB_LOGO_200 145

/* Price alerts: the alert dialog, the alert history and the stock row's menu. */
#define IDD_ALERT 150
#define IDD_ALERT_HISTORY 151
#define IDR_ROWMENU 152

/* Panel (IDD_PANEL). */
#define IDC_STOCKLIST 1001
#define IDC_PRICE_BOTTOM 1007
#define IDC_PRICE_MIDDLE 1008
#define IDC_CHART 1092
#define IDC_PRICE_TOP 1093

/* Add-stock dialog (IDD_ADDSTOCK). */
#define IDC_TICKER_EDIT 1073
#define IDC_ADD 1084

/* About dialog (IDD_ABOUT). */
#define IDC_ABOUT_ICON 1094
#define IDC_ABOUT_NAME 1095
#define IDC_ABOUT_VERSION 1096
#define IDC_ABOUT_RIGHTS 1097
#define IDC_ABOUT_WEBLABEL 1098
#define IDC_ABOUT_LINK 1099

/* Alert dialog (IDD_ALERT) and alert history (IDD_ALERT_HISTORY). */
#define IDC_ALERT_ABOVE 1200
#define IDC_ALERT_BELOW 1201
#define IDC_ALERT_MOVE 1202
#define IDC_ALERT_SET 1203
#define IDC_ALERT_CLEAR 1204
#define IDC_ALERT_ABOVE_LABEL 1205
#define IDC_ALERT_BELOW_LABEL 1206
#define IDC_ALERT_MOVE_LABEL 1207
#define IDC_ALERT_HISTORY_LIST 1210

/* Toolbar commands of the panel. */
#define IDC_TB_ADDSTOCK 0
#define IDC_TB_DELETESTOCK 1

/* Main menu. */
#define IDM_ABOUT 40005
#define IDM_ADDSTOCK 40006
#define IDM_REMOVESTOCK 40008
#define IDM_EXIT 40010
#define IDM_PRODUCTWEB 40012
#define IDM_PRICEALERT 40100
#define IDM_ALERTHISTORY 40101

/* The panel's settle timer for the chart following the selection, and the
 * stock list's tip for cut cells. */
#define IDC_CHART_FOLLOW_TIMER 1250
#define IDC_LIST_TIPS 1251

/* The notification-area icon's menu ("Exit" is IDM_EXIT). */
#define IDM_TRAY_OPEN 40150

#endif
