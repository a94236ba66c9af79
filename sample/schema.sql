-- Synthetic hospital database: every table and column that the server's statements name.
-- Text columns inherit the database's character set (tis620); qyx_guid is the row GUID
-- that answered rows carry (NULL, empty or a 38-character registry-form GUID).

-- Settings kept in the database -----------------------------------------------------------
CREATE TABLE sys_var (
  sys_name varchar(150) NOT NULL PRIMARY KEY,
  sys_value varchar(250) NULL
);
CREATE TABLE quarl_risk_list (
  quarl_risk_list_id int NOT NULL AUTO_INCREMENT PRIMARY KEY,
  quarl_risk_type_id int NOT NULL,
  quarl_risk_value varchar(150) NULL
);
CREATE TABLE serial (
  name varchar(50) NOT NULL PRIMARY KEY,
  serial_no int NOT NULL DEFAULT 0
);
CREATE TABLE opdconfig (
  hospitalcode varchar(5) NULL,
  hospitalname varchar(150) NULL,
  income_drug varchar(2) NULL,
  income_nondrug varchar(2) NULL,
  hospital_address varchar(250) NULL,
  opdconfig_id int NOT NULL PRIMARY KEY
);
CREATE TABLE hospcode (
  hospcode varchar(5) NOT NULL PRIMARY KEY,
  hosptype varchar(100) NULL,
  name varchar(150) NULL,
  chwpart char(2) NULL,
  amppart char(2) NULL,
  tmbpart char(2) NULL
);
CREATE TABLE pt_subtype (
  pt_subtype int NOT NULL PRIMARY KEY,
  name varchar(100) NULL,
  pcu char(1) NULL
);

-- Lookup tables ----------------------------------------------------------------------------
CREATE TABLE occupation (occupation varchar(3) NOT NULL PRIMARY KEY, name varchar(150) NULL);
CREATE TABLE sex (code char(1) NOT NULL PRIMARY KEY, name varchar(50) NULL);
CREATE TABLE nationality (nationality varchar(3) NOT NULL PRIMARY KEY, name varchar(100) NULL);
CREATE TABLE religion (religion varchar(2) NOT NULL PRIMARY KEY, name varchar(100) NULL);
CREATE TABLE thaiaddress (
  addressid varchar(6) NOT NULL PRIMARY KEY,
  chwpart char(2) NULL,
  amppart char(2) NULL,
  tmbpart char(2) NULL,
  codetype char(1) NULL,
  name varchar(100) NULL,
  full_name varchar(250) NULL
);
CREATE TABLE clinic (clinic varchar(3) NOT NULL PRIMARY KEY, name varchar(150) NULL);
CREATE TABLE clinic_subtype (clinic_subtype_id int NOT NULL PRIMARY KEY, name varchar(150) NULL);
CREATE TABLE clinic_member_status (
  clinic_member_status_id int NOT NULL PRIMARY KEY,
  clinic_member_status_name varchar(150) NULL
);
CREATE TABLE doctor (
  code varchar(7) NOT NULL PRIMARY KEY,
  name varchar(150) NULL,
  licenseno varchar(20) NULL
);
CREATE TABLE opduser (
  loginname varchar(30) NOT NULL PRIMARY KEY,
  name varchar(150) NULL,
  doctorcode varchar(7) NULL
);
CREATE TABLE spclty (spclty char(2) NOT NULL PRIMARY KEY, name varchar(150) NULL);
CREATE TABLE ward (ward varchar(4) NOT NULL PRIMARY KEY, name varchar(150) NULL);
CREATE TABLE roomno (roomno varchar(10) NOT NULL PRIMARY KEY, name varchar(150) NULL);
CREATE TABLE icd101 (code varchar(9) NOT NULL PRIMARY KEY, name varchar(250) NULL);
CREATE TABLE icd9cm1 (code varchar(9) NOT NULL PRIMARY KEY, name varchar(250) NULL);
CREATE TABLE pttype (
  pttype char(2) NOT NULL PRIMARY KEY,
  name varchar(150) NULL,
  pcode char(2) NULL
);
CREATE TABLE finance_status (finance_status char(1) NOT NULL PRIMARY KEY, name varchar(100) NULL);
CREATE TABLE dchtype (dchtype char(2) NOT NULL PRIMARY KEY, name varchar(100) NULL);
CREATE TABLE dchstts (dchstts char(2) NOT NULL PRIMARY KEY, name varchar(100) NULL);
CREATE TABLE kskdepartment (depcode char(3) NOT NULL PRIMARY KEY, department varchar(100) NULL);
CREATE TABLE ipt_pregnancy_deliver_type (id int NOT NULL PRIMARY KEY, name varchar(100) NULL);
CREATE TABLE labor_status (labor_status_id int NOT NULL PRIMARY KEY, labor_status_name varchar(100) NULL);
CREATE TABLE wbc_vaccine (
  wbc_vaccine_id int NOT NULL PRIMARY KEY,
  wbc_vaccine_code varchar(10) NULL,
  wbc_vaccine_name varchar(150) NULL
);
CREATE TABLE epi_vaccine (
  epi_vaccine_id int NOT NULL PRIMARY KEY,
  vaccine_code varchar(10) NULL,
  epi_vaccine_name varchar(150) NULL
);
CREATE TABLE person_vaccine (
  person_vaccine_id int NOT NULL PRIMARY KEY,
  vaccine_code varchar(10) NULL,
  vaccine_name varchar(150) NULL
);
CREATE TABLE sub_spclty (sub_spclty_id int NOT NULL PRIMARY KEY, sub_spclty_name varchar(150) NULL);
CREATE TABLE er_pt_type (er_pt_type int NOT NULL PRIMARY KEY, name varchar(100) NULL);
CREATE TABLE ovstist (ovstist char(2) NOT NULL PRIMARY KEY, name varchar(100) NULL);
CREATE TABLE pt_priority (id int NOT NULL PRIMARY KEY, name varchar(100) NULL);
CREATE TABLE pt_walk (walk_id int NOT NULL PRIMARY KEY, name varchar(100) NULL);
CREATE TABLE visit_type (visit_type char(1) NOT NULL PRIMARY KEY, visit_type_name varchar(100) NULL);
CREATE TABLE diagtype (diagtype char(1) NOT NULL PRIMARY KEY, name varchar(100) NULL);
CREATE TABLE found_allergy_type (
  found_allergy char(1) NOT NULL PRIMARY KEY,
  found_allergy_type_name varchar(100) NULL
);
CREATE TABLE smoking_type (smoking_type_id int NOT NULL PRIMARY KEY, smoking_type_name varchar(100) NULL);
CREATE TABLE drinking_type (drinking_type_id int NOT NULL PRIMARY KEY, drinking_type_name varchar(100) NULL);
CREATE TABLE income (
  income char(2) NOT NULL PRIMARY KEY,
  name varchar(150) NULL,
  income_group char(2) NULL
);
CREATE TABLE paidst (paidst char(2) NOT NULL PRIMARY KEY, name varchar(100) NULL);
CREATE TABLE s_drugitems (
  icode varchar(7) NOT NULL PRIMARY KEY,
  name varchar(200) NULL,
  strength varchar(100) NULL,
  units varchar(50) NULL
);
CREATE TABLE drugitems (
  icode varchar(7) NOT NULL PRIMARY KEY,
  name varchar(200) NULL,
  tpu_code_list varchar(250) NULL,
  unitprice decimal(15,2) NULL
);
CREATE TABLE drugusage (
  drugusage varchar(7) NOT NULL PRIMARY KEY,
  shortlist varchar(50) NULL,
  name1 varchar(100) NULL,
  name2 varchar(100) NULL,
  name3 varchar(100) NULL
);
CREATE TABLE sp_use (
  sp_use varchar(7) NOT NULL PRIMARY KEY,
  name1 varchar(100) NULL,
  name2 varchar(100) NULL,
  name3 varchar(100) NULL
);
CREATE TABLE oapp_status (oapp_status_id int NOT NULL PRIMARY KEY, oapp_status_name varchar(100) NULL);
CREATE TABLE lab_items (
  lab_items_code int NOT NULL PRIMARY KEY,
  lab_items_name varchar(150) NULL,
  lab_items_unit varchar(50) NULL,
  lab_items_normal_value varchar(150) NULL
);
CREATE TABLE xray_room (xray_room int NOT NULL PRIMARY KEY, name varchar(100) NULL);
CREATE TABLE xray_pt_status (xray_pt_status int NOT NULL PRIMARY KEY, name varchar(100) NULL);
CREATE TABLE xray_type (xray_type int NOT NULL PRIMARY KEY, name varchar(100) NULL);
CREATE TABLE xray_items_group (xray_items_group int NOT NULL PRIMARY KEY, name varchar(100) NULL);
CREATE TABLE xray_items (
  xray_items_code int NOT NULL PRIMARY KEY,
  xray_items_name varchar(150) NULL,
  xray_items_group int NULL
);
CREATE TABLE xray_status (xray_status_id int NOT NULL PRIMARY KEY, xray_status_name varchar(100) NULL);
CREATE TABLE xray_time_type (xray_time_type_id int NOT NULL PRIMARY KEY, xray_time_type_name varchar(100) NULL);
CREATE TABLE xray_side (xray_side int NOT NULL PRIMARY KEY, name varchar(100) NULL);

-- Patients and community records ---------------------------------------------------------
CREATE TABLE patient (
  hn varchar(9) NOT NULL PRIMARY KEY,
  cid varchar(13) NULL,
  pname varchar(25) NULL,
  fname varchar(100) NULL,
  lname varchar(100) NULL,
  sex char(1) NULL,
  birthday date NULL,
  occupation varchar(3) NULL,
  nationality varchar(3) NULL,
  citizenship varchar(3) NULL,
  religion varchar(2) NULL,
  addrpart varchar(250) NULL,
  moopart varchar(3) NULL,
  chwpart char(2) NULL,
  amppart char(2) NULL,
  tmbpart char(2) NULL,
  mobile_phone_number varchar(50) NULL,
  drugallergy text NULL,
  last_visit datetime NULL,
  qyx_guid varchar(38) NULL,
  KEY ix_patient_cid (cid)
);
CREATE TABLE clinicmember (
  clinicmember_id int NOT NULL PRIMARY KEY,
  hn varchar(9) NULL,
  clinic varchar(3) NULL,
  clinic_subtype_id int NULL,
  regdate date NULL,
  doctor varchar(7) NULL,
  clinic_member_status_id int NULL,
  modify_staff varchar(30) NULL,
  register_hospcode varchar(5) NULL,
  send_to_pcu_hcode varchar(5) NULL,
  note varchar(250) NULL,
  qyx_guid varchar(38) NULL,
  KEY ix_clinicmember_hn (hn)
);
CREATE TABLE house (
  house_id int NOT NULL PRIMARY KEY,
  address varchar(50) NULL,
  road varchar(100) NULL,
  village_id int NULL
);
CREATE TABLE village (
  village_id int NOT NULL PRIMARY KEY,
  village_moo varchar(3) NULL,
  village_name varchar(150) NULL,
  address_id varchar(6) NULL
);
CREATE TABLE person (
  person_id int NOT NULL PRIMARY KEY,
  cid varchar(13) NULL,
  pname varchar(25) NULL,
  fname varchar(100) NULL,
  lname varchar(100) NULL,
  current_age int NULL,
  age_y int NULL,
  age_m int NULL,
  house_id int NULL,
  village_id int NULL,
  patient_hn varchar(9) NULL,
  KEY ix_person_cid (cid)
);
CREATE TABLE person_anc (
  person_anc_id int NOT NULL PRIMARY KEY,
  person_id int NULL,
  preg_no int NULL,
  lmp date NULL,
  edc date NULL,
  labor_status_id int NULL,
  anc_register_date date NULL,
  qyx_guid varchar(38) NULL
);
CREATE TABLE person_wbc (
  person_wbc_id int NOT NULL PRIMARY KEY,
  person_id int NULL
);
CREATE TABLE person_wbc_service (
  person_wbc_service_id int NOT NULL PRIMARY KEY,
  person_wbc_id int NULL,
  service_date date NULL
);
CREATE TABLE person_wbc_vaccine_detail (
  person_wbc_vaccine_detail_id int NOT NULL PRIMARY KEY,
  person_wbc_service_id int NULL,
  wbc_vaccine_id int NULL,
  vaccine_lotno varchar(20) NULL,
  vaccine_expire_date date NULL,
  doctor_code varchar(7) NULL,
  qyx_guid varchar(38) NULL
);
CREATE TABLE person_epi (
  person_epi_id int NOT NULL PRIMARY KEY,
  person_id int NULL
);
CREATE TABLE person_epi_vaccine (
  person_epi_vaccine_id int NOT NULL PRIMARY KEY,
  person_epi_id int NULL,
  vaccine_date date NULL
);
CREATE TABLE person_epi_vaccine_list (
  person_epi_vaccine_list_id int NOT NULL PRIMARY KEY,
  person_epi_vaccine_id int NULL,
  epi_vaccine_id int NULL,
  vaccine_lotno varchar(20) NULL,
  vaccine_expire_date date NULL,
  doctor_code varchar(7) NULL,
  qyx_guid varchar(38) NULL
);
CREATE TABLE person_vaccine_elsewhere (
  person_vaccine_elsewhere_id int NOT NULL PRIMARY KEY,
  person_id int NULL,
  person_vaccine_id int NULL,
  vaccine_date date NULL,
  vaccine_lotno varchar(20) NULL,
  vaccine_expire_date date NULL,
  hospcode varchar(5) NULL,
  qyx_guid varchar(38) NULL
);

-- Admissions -------------------------------------------------------------------------------
CREATE TABLE ipt (
  an varchar(9) NOT NULL PRIMARY KEY,
  hn varchar(9) NULL,
  vn varchar(13) NULL,
  regdate date NULL,
  regtime time NULL,
  dchdate date NULL,
  dchtime time NULL,
  ward varchar(4) NULL,
  spclty char(2) NULL,
  pttype char(2) NULL,
  admdoctor varchar(7) NULL,
  incharge_doctor varchar(7) NULL,
  dchtype char(2) NULL,
  dchstts char(2) NULL,
  ipt_type int NULL,
  refer_out_number varchar(20) NULL,
  prediag varchar(250) NULL,
  cur_dep_code char(3) NULL,
  qyx_guid varchar(38) NULL,
  KEY ix_ipt_hn (hn)
);
CREATE TABLE iptadm (
  an varchar(9) NOT NULL PRIMARY KEY,
  bedno varchar(10) NULL,
  bedtype varchar(2) NULL,
  roomno varchar(10) NULL
);
CREATE TABLE iptdiag (
  iptdiag_id int NOT NULL PRIMARY KEY,
  an varchar(9) NULL,
  icd10 varchar(9) NULL,
  diagtype char(1) NULL,
  KEY ix_iptdiag_an (an)
);
CREATE TABLE an_stat (
  an varchar(9) NOT NULL PRIMARY KEY,
  hn varchar(9) NULL,
  admdate int NULL,
  age_y int NULL,
  age_m int NULL,
  age_d int NULL,
  income decimal(12,2) NULL,
  paid_money decimal(12,2) NULL,
  rcpt_money decimal(12,2) NULL,
  pdx varchar(9) NULL,
  aid varchar(6) NULL
);
CREATE TABLE ipt_finance_status (
  an varchar(9) NOT NULL PRIMARY KEY,
  finance_status char(1) NULL
);
CREATE TABLE ipt_pregnancy (
  an varchar(9) NOT NULL PRIMARY KEY,
  labor_date date NULL,
  deliver_type int NULL,
  child_count int NULL,
  anc_complete char(1) NULL
);
CREATE TABLE labor (
  an varchar(9) NOT NULL PRIMARY KEY,
  labor_who varchar(7) NULL,
  infant_apgarscore1 int NULL,
  infant_apgarscore5 int NULL,
  infant_apgarscore10 int NULL,
  mother_hct double NULL,
  labour_finishtime time NULL
);
CREATE TABLE ipt_labour (
  ipt_labour_id int NOT NULL PRIMARY KEY,
  an varchar(9) NULL,
  lmp date NULL,
  g int NULL,
  t int NULL,
  p int NULL,
  a int NULL,
  l int NULL
);
CREATE TABLE ipt_labour_infant (
  ipt_labour_infant_id int NOT NULL PRIMARY KEY,
  ipt_labour_id int NULL,
  infant_number int NULL,
  birth_weight double NULL,
  body_length double NULL
);
CREATE TABLE referout (
  referout_id int NOT NULL PRIMARY KEY,
  vn varchar(13) NULL,
  docno varchar(20) NULL
);

-- Visits -----------------------------------------------------------------------------------
CREATE TABLE ovst (
  vn varchar(13) NOT NULL PRIMARY KEY,
  hn varchar(9) NULL,
  an varchar(9) NULL,
  vstdate date NULL,
  vsttime time NULL,
  doctor varchar(7) NULL,
  spclty char(2) NULL,
  pttype char(2) NULL,
  ovstist char(2) NULL,
  pt_priority int NULL,
  visit_type char(1) NULL,
  cur_dep char(3) NULL,
  main_dep char(3) NULL,
  oqueue int NULL,
  hospmain varchar(5) NULL,
  qyx_guid varchar(38) NULL,
  KEY ix_ovst_hn (hn)
);
CREATE TABLE vn_stat (
  vn varchar(13) NOT NULL PRIMARY KEY,
  age_y int NULL,
  age_m int NULL,
  age_d int NULL,
  pdx varchar(9) NULL,
  dx0 varchar(9) NULL,
  income decimal(12,2) NULL,
  paid_money decimal(12,2) NULL,
  rcpt_money decimal(12,2) NULL
);
CREATE TABLE ovst_seq (
  ovst_seq_id bigint NOT NULL PRIMARY KEY,
  vn varchar(13) NULL,
  sub_spclty_id int NULL,
  er_pt_type int NULL,
  KEY ix_ovst_seq_vn (vn)
);
CREATE TABLE visit_pttype (
  vn varchar(13) NOT NULL,
  pttype char(2) NOT NULL,
  pttypeno varchar(50) NULL,
  hospmain varchar(5) NULL,
  hospsub varchar(5) NULL,
  begin_date date NULL,
  expire_date date NULL,
  staff varchar(30) NULL,
  qyx_guid varchar(38) NULL,
  PRIMARY KEY (vn, pttype)
);
CREATE TABLE ovstdiag (
  ovst_diag_id int NOT NULL PRIMARY KEY,
  vn varchar(13) NULL,
  icd10 varchar(9) NULL,
  diagtype char(1) NULL,
  doctor varchar(7) NULL,
  vstdate date NULL,
  qyx_guid varchar(38) NULL,
  KEY ix_ovstdiag_vn (vn)
);
CREATE TABLE opdscreen (
  vn varchar(13) NOT NULL PRIMARY KEY,
  hn varchar(9) NULL,
  vstdate date NULL,
  cc text NULL,
  symptom varchar(250) NULL,
  bw double NULL,
  height double NULL,
  bmi double NULL,
  temperature double NULL,
  bps smallint NULL,
  bpd smallint NULL,
  pulse tinyint unsigned NULL,
  found_allergy char(1) NULL,
  smoking_type_id int NULL,
  drinking_type_id int NULL,
  walk_id int NULL,
  qyx_guid varchar(38) NULL
);
CREATE TABLE opdscreen_cc_list (
  opdscreen_cc_list_id int NOT NULL PRIMARY KEY,
  vn varchar(13) NULL,
  cc_text varchar(250) NULL,
  qyx_guid varchar(38) NULL,
  KEY ix_opdscreen_cc_list_vn (vn)
);
CREATE TABLE opitemrece (
  opitemrece_id bigint NOT NULL PRIMARY KEY,
  vn varchar(13) NULL,
  hn varchar(9) NULL,
  icode varchar(7) NULL,
  qty int NULL,
  unitprice decimal(15,2) NULL,
  sum_price decimal(15,2) NULL,
  income char(2) NULL,
  paidst char(2) NULL,
  pttype char(2) NULL,
  doctor varchar(7) NULL,
  drugusage varchar(7) NULL,
  sp_use varchar(7) NULL,
  rxdate date NULL,
  last_modified datetime NULL,
  qyx_guid varchar(38) NULL,
  KEY ix_opitemrece_vn (vn)
);
CREATE TABLE ovst_doctor_sign (
  ovst_doctor_sign_id int NOT NULL PRIMARY KEY,
  vn varchar(13) NULL,
  doctor varchar(7) NULL,
  depcode char(3) NULL,
  sign_datetime datetime NULL,
  qyx_guid varchar(38) NULL,
  KEY ix_ovst_doctor_sign_vn (vn)
);
CREATE TABLE oapp (
  oapp_id int NOT NULL PRIMARY KEY,
  vn varchar(13) NULL,
  hn varchar(9) NULL,
  nextdate date NULL,
  nexttime time NULL,
  clinic varchar(3) NULL,
  doctor varchar(7) NULL,
  depcode char(3) NULL,
  spclty char(2) NULL,
  oapp_status_id int NULL,
  note varchar(250) NULL,
  entry_datetime datetime NULL,
  qyx_guid varchar(38) NULL,
  KEY ix_oapp_vn (vn)
);
CREATE TABLE ovst_vaccine (
  ovst_vaccine_id int NOT NULL PRIMARY KEY,
  vn varchar(13) NULL,
  person_vaccine_id int NULL,
  vaccine_dose tinyint NULL,
  vaccine_lot_no varchar(20) NULL,
  expire_date date NULL,
  staff varchar(30) NULL,
  qyx_guid varchar(38) NULL,
  KEY ix_ovst_vaccine_vn (vn)
);
CREATE TABLE lab_head (
  lab_order_number int NOT NULL PRIMARY KEY,
  vn varchar(13) NULL,
  hn varchar(9) NULL,
  order_date date NULL,
  order_time time NULL,
  doctor_code varchar(7) NULL,
  form_name varchar(100) NULL,
  confirm_report char(1) NULL,
  qyx_guid varchar(38) NULL,
  KEY ix_lab_head_vn (vn)
);
CREATE TABLE lab_order (
  lab_order_number int NOT NULL,
  lab_items_code int NOT NULL,
  lab_order_result varchar(250) NULL,
  lab_items_normal_value_ref varchar(150) NULL,
  confirm char(1) NULL,
  qyx_guid varchar(38) NULL,
  PRIMARY KEY (lab_order_number, lab_items_code)
);
CREATE TABLE xray_report (
  xn int NOT NULL PRIMARY KEY,
  vn varchar(13) NULL,
  hn varchar(9) NULL,
  request_date date NULL,
  report_date datetime NULL,
  doctor varchar(7) NULL,
  report_doctor varchar(7) NULL,
  xray_room_id int NULL,
  xray_pt_status int NULL,
  xray_type int NULL,
  xray_items_code int NULL,
  xray_status_id int NULL,
  xray_time_type_id int NULL,
  xray_side int NULL,
  report_text text NULL,
  film_image mediumblob NULL,
  qyx_guid varchar(38) NULL,
  KEY ix_xray_report_vn (vn)
);
